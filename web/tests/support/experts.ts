// Small expert catalogs as the service sends them, and their mapped records.
import type { Expert } from '../../src/bridge/commands';

export function catalogEntry(name: string, extra: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    id: 1,
    name,
    version: '1.0.0',
    display_name: `专家 ${name}`,
    description: `${name} 的说明`,
    role_instructions: `You are ${name}.`,
    icon_url: '',
    tags: ['标签一', '标签二'],
    prompt_examples: ['第一个问题', '第二个问题'],
    skill_package_urls: [],
    ...extra,
  };
}

export function expert(id: string, extra: Partial<Expert> = {}): Expert {
  return {
    id,
    name: `专家 ${id}`,
    version: '1.0.0',
    icon_url: '',
    description: `${id} 的说明`,
    role_instructions: `You are ${id}.`,
    tags: [],
    example_prompts: [],
    skill_package_urls: [],
    ...extra,
  };
}
