// Which agent events show the agent at work with a tool: an expert task that shows them runs.
import { isObject } from '../model/json';

const kToolEvents = new Set(['exec_command_begin', 'patch_apply_begin', 'mcp_tool_call_begin', 'web_search_begin', 'view_image_tool_call', 'plan_update']);
const kItemEvents = new Set(['response_item', 'raw_response_item', 'item_started', 'item_completed']);
const kToolItems = new Set(['function_call', 'custom_tool_call', 'tool_call', 'local_shell_call', 'web_search_call', 'computer_call']);

/** Whether an agent event shows the agent using a tool (the task is then executing). */
export function showsToolUse(msg: Record<string, unknown>): boolean {
  if (typeof msg.type !== 'string') return false;
  if (kToolEvents.has(msg.type)) return true;
  if (!kItemEvents.has(msg.type)) return false;
  const item = isObject(msg.item) ? msg.item : isObject(msg.payload) ? msg.payload : null;
  return item !== null && typeof item.type === 'string' && kToolItems.has(item.type);
}
