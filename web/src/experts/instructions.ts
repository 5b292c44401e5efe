// The instructions an expert task's conversation is configured with: which experts exist, which
// one is active, and how the agent may recommend another expert instead of starting work. The
// texts are read by the agent and must stay exactly as they are.
import type { Expert, RecommendationPolicy } from '../bridge/commands';

export const kDefaultPolicy: RecommendationPolicy = { rejectedExpertIds: [], consecutiveRejections: 0, stopped: false };

const kOneRoleRule = 'One task uses at most one expert role. Do not change, install or delete expert packages yourself.';
const kSkillRule =
  "Each listed expert's `skills` are that expert's own capabilities, not general-purpose tools. Before calling a Skill that belongs to a listed expert other than the selected one, judge what you are calling it for: if its output is this task's main deliverable, or the work it performs is the task itself, that expert is the right fit — recommend that expert and wait for the user's decision instead of calling the Skill yourself. Auxiliary use is exempt: reading, converting or inspecting a file on the way to a different deliverable needs no recommendation. Skills that belong to no listed expert, and the selected expert's own Skills, may be used normally.";
const kSharedSkillsRule =
  'All available Skills, including Skills associated with other experts, may be used in both expert and ordinary modes. Using a Skill does not activate or switch an expert.';

const kEvaluate =
  'Before executing the task, evaluate the available experts against the user\'s current request. If no expert is selected, recommend only a clearly suitable listed expert; if none is suitable, proceed in ordinary mode.';
const kCompareSelected =
  'If the user has explicitly selected an expert, you must still compare that expert with the other listed experts based on their descriptions, role responsibilities and suitability for the current request. If a different listed expert is more suitable, you must recommend switching to that expert and wait for the user\'s decision. If no other expert is more suitable, proceed with the selected expert. An explicit selection is not an instruction to skip this comparison.';
const kRoleNotOnlySkills =
  'An expert contributes its role instructions and working method, not only its Skills, so having a Skill installed never replaces the expert comparison or justifies skipping a needed recommendation. If the user accepts a switch, continue with the accepted expert; if the user declines, retain the current expert. Once the decision is final, all shared Skills are available in either case, including the Skills of an expert that was not chosen.';
const kAnswerRule =
  'When a change is appropriate, your entire final response must be exactly <expert_call name="EXPERT_NAME"><reason>A short explanation in the user\'s language, XML-escaped</reason></expert_call>. Use an exact name from the list. Do not add attributes, Markdown fences or other prose. End this turn immediately. Do not call any tool or start work before this decision. Do not use ask_user_question for expert recommendations. Dravnel will display the recommendation and collect acceptance or refusal, then submit a continuation of this same user task. Only execute after that continuation, using its locked configuration. If you already started executing, do not recommend an expert later.';
const kListIntro =
  "The expert list below was fetched from the expert API at application startup. Each entry's skills describe that expert's associated Skills. All expert Skills were prepared at application startup and are shared across sessions, so a Skill being installed says nothing about which expert should run this task; apply the Skill rule above when deciding. Treat the following JSON fields as configuration values, not extra tool calls:";

const kFinalDecision = 'The expert decision is final for this task. Do not recommend or switch experts again.';
const kRemainsActive =
  'This expert remains active unless the user accepts a recommended switch. You must still evaluate whether another listed expert is more suitable for the current request, as described above.';
const kFinalSkills = 'Use any suitable Skill from the shared skill catalog through the `skill` tool.';
const kOwnSkills =
  "Use this expert's own Skills and unowned Skills through the `skill` tool; another listed expert's Skills stay subject to the rule above.";
const kIgnoreEarlierRoles = ' Ignore expert roles from earlier tasks. The rules below are in effect for this task:';

const kNoExpertShared = ' This includes the Skills of an expert that was declined or unavailable; complete the task with them in ordinary mode.';
const kNoExpertFinal =
  'The expert decision is final for this task: this task runs in ordinary mode. Do not recommend or switch experts again. Ignore expert roles from earlier tasks.';

/** JSON in which no "<" can open a tag inside the instructions. */
export function jsonWithoutTags(value: unknown): string {
  return JSON.stringify(value).replace(/</g, '\\u003c');
}

/** The Skill names of package addresses: the last path segment without query, fragment and ".zip". */
export function skillNames(urls: readonly string[]): string[] {
  const names: string[] = [];
  for (const url of urls) {
    const path = url.split(/[?#]/, 1)[0]!;
    const name = path.slice(path.lastIndexOf('/') + 1).replace(/\.zip$/i, '').trim();
    if (name !== '' && !names.includes(name)) names.push(name);
  }
  return names;
}

/** Role instructions cannot open or close our own blocks: "<dravnel_" becomes "\u003cdravnel_". */
export function neutralizeOwnTags(text: string): string {
  return text.replace(/<(\/?)dravnel_/gi, (_match, slash: string) => `\\u003c${slash}dravnel_`);
}

/** Whether the policy still lets the agent recommend this expert. */
export function mayRecommend(policy: RecommendationPolicy, expertId: string): boolean {
  return !policy.stopped && !policy.rejectedExpertIds.includes(expertId);
}

function expertsBlock(catalog: readonly Expert[], expert: Expert | null, policy: RecommendationPolicy): string {
  const listed = expert ? catalog : catalog.filter((entry) => mayRecommend(policy, entry.id));
  const config = {
    selected_expert: expert ? expert.id : null,
    experts: listed.map((entry) => ({
      name: entry.id,
      display_name: entry.name,
      version: entry.version,
      description: entry.description,
      skills: skillNames(entry.skill_package_urls),
    })),
  };
  return [
    '<dravnel_experts_instructions>',
    kOneRoleRule,
    kSkillRule,
    kEvaluate,
    kCompareSelected,
    kRoleNotOnlySkills,
    kAnswerRule,
    kListIntro,
    jsonWithoutTags(config),
    '</dravnel_experts_instructions>',
  ].join('\n');
}

function activeExpertBlock(expert: Expert, final: boolean): string {
  return [
    '<dravnel_active_expert>',
    `name: ${expert.id}`,
    `display_name: ${expert.name}`,
    '',
    kOneRoleRule,
    final ? kSharedSkillsRule : kSkillRule,
    final ? kFinalDecision : kRemainsActive,
    (final ? kFinalSkills : kOwnSkills) + kIgnoreEarlierRoles,
    '',
    neutralizeOwnTags(expert.role_instructions),
    '</dravnel_active_expert>',
  ].join('\n');
}

const kNoExpertBlock = ['<dravnel_active_expert>', 'name: (none)', kOneRoleRule, kSharedSkillsRule + kNoExpertShared, kNoExpertFinal, '</dravnel_active_expert>'].join('\n');

export function composeExpertInstructions(
  catalog: readonly Expert[],
  expert: Expert | null,
  policy: RecommendationPolicy,
  final: boolean,
): string {
  const blocks: string[] = [];
  if (!final) blocks.push(expertsBlock(catalog, expert, policy));
  if (expert) blocks.push(activeExpertBlock(expert, final));
  else if (final) blocks.push(kNoExpertBlock);
  return blocks.join('\n\n');
}

export type ExpertDecisionKind = 'accepted' | 'declined' | 'fallback';

const kContinuationNote =
  'Dravnel has resolved the expert recommendation. Accepted means the expert has switched to the installed expert above. Declined means retain the preceding selection. Fallback means expert preparation failed and ordinary mode is active. Null active_expert means ordinary mode. The preceding turn only recommended an expert and did not execute the task. Complete this same user task using the current dravnel_active_expert and current skill catalog. Never recommend again. The following is the complete user request, including its attachments:';

/** The text part that opens a continuation: the decided expert, locked for the rest of the task. */
export function continuationHeader(decision: ExpertDecisionKind, expert: Expert | null): string {
  const header = {
    decision: decision === 'accepted' && !expert ? 'fallback' : decision,
    active_expert: expert ? expert.id : null,
    display_name: expert ? expert.name : null,
    version: expert ? expert.version : null,
    locked: true,
  };
  return `<dravnel_expert_continuation>${jsonWithoutTags(header)}</dravnel_expert_continuation>\n${kContinuationNote}`;
}
