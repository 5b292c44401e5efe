// The agent's own instruction traffic (Skills, AGENTS.md, plan mode, environment) lives in the
// history as user messages and tool calls; none of it is something the user wrote or asked for.
import { isObject } from '../model/json';
import { camelToSnake } from './readings';

const skillBlock = /^<skill>\n<name>[\s\S]*?<\/name>\n<path>[\s\S]*?<\/path>\n[\s\S]*\n<\/skill>$/;

export const isSkillBlock = (text: string) => skillBlock.test(text);

function isInstructionText(text: string): boolean {
  if (text.startsWith('<skills_instructions>') && text.endsWith('</skills_instructions>')) return true;
  if (['# AGENTS.md instructions for ', '<user_instructions>', '<Plan Mode', '<plan-mode-instructions>'].some((p) => text.startsWith(p))) {
    return true;
  }
  const lead = text.trimStart().toLowerCase();
  return lead.startsWith('<environment_context>') || lead.startsWith('<user_shell_command>');
}

/** A user message item made only of Skill blocks or instruction texts. */
export function isSkillInstructionMessage(content: unknown): boolean {
  if (!Array.isArray(content) || content.length === 0) return false;
  const texts: string[] = [];
  for (const element of content) {
    if (!isObject(element) || (element.type !== 'input_text' && element.type !== 'text') || typeof element.text !== 'string') {
      return false;
    }
    texts.push(element.text);
  }
  return texts.every(isSkillBlock) || texts.every((text) => isSkillBlock(text) || isInstructionText(text));
}

/** Whether a function output refers to a Skill anywhere, also inside JSON held in its texts. */
export function holdsSkillReference(value: unknown, depth = 0): boolean {
  if (depth > 32) return false;
  if (typeof value === 'string') {
    if (isSkillBlock(value)) return true;
    const trimmed = value.trim();
    if (depth < 32 && (trimmed.startsWith('{') || trimmed.startsWith('['))) {
      try {
        return holdsSkillReference(JSON.parse(trimmed), depth + 1);
      } catch {
        return false;
      }
    }
    return false;
  }
  if (Array.isArray(value)) return value.some((element) => holdsSkillReference(element, depth + 1));
  if (!isObject(value)) return false;
  if (value.type === 'skill_reference') return true;
  return Object.entries(value).some(
    ([key, inner]) => camelToSnake(key) === 'skill_reference' || holdsSkillReference(inner, depth + 1),
  );
}
