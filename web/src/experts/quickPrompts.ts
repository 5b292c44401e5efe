// The built-in quick prompts under the welcome composer, each tied to a catalog expert by its
// display name (white space ignored on both sides).
import type { Expert } from '../bridge/commands';

export interface QuickPrompt {
  id: string;
  label: string;
  expertName: string;
  text: string;
}

export interface Capsule {
  prompt: { id: string; text: string };
  label: string;
  expertName: string;
  expert: Expert | null;
}

export const kQuickPrompts: readonly QuickPrompt[] = [
  {
    id: 'annual-report-ppt',
    label: '做一份年终汇报 PPT',
    expertName: 'PPT 设计师',
    text: '帮我把【上传的年终总结材料】制作成一份专业的汇报 PPT，提炼核心成果和关键数据，优化内容结构，并统一页面排版和视觉风格。',
  },
  {
    id: 'sales-data-analysis',
    label: '分析这份销售数据',
    expertName: '数据分析专员',
    text: '帮我分析【上传的销售数据】，统计核心指标和变化趋势，找出异常数据及可能原因，并用图表展示关键结论。',
  },
  {
    id: 'catl-market-review',
    label: '查宁德时代最新行情',
    expertName: '股票研究员',
    text: '帮我分析宁德时代近期行情，结合股价走势、公司动态、行业信息和市场表现，总结近期主要变化和需要关注的风险。',
  },
  {
    id: 'xiaohongshu-note',
    label: '写一篇小红书爆款笔记',
    expertName: '小红书爆款文案专家',
    text: '根据【产品信息和目标用户】，帮我写一篇适合小红书发布的笔记，包括吸引人的标题、正文结构和话题标签，语言自然、有传播感。',
  },
  {
    id: 'weekly-report',
    label: '整理本周工作写周报',
    expertName: '工作汇报大师',
    text: '根据【本周工作记录】，帮我整理成一份结构清晰的工作周报，归纳本周完成事项、关键进展、待解决问题和下周计划。',
  },
];

/** A display name compared without any white space. */
export const nameKey = (name: string) => name.replace(/\s+/g, '');

export function findByDisplayName(experts: readonly Expert[], name: string): Expert | null {
  const key = nameKey(name);
  return experts.find((expert) => nameKey(expert.name) === key) ?? null;
}

export function buildCapsules(experts: readonly Expert[] | null): Capsule[] {
  return kQuickPrompts.map((prompt) => ({
    prompt: { id: prompt.id, text: prompt.text },
    label: prompt.label,
    expertName: prompt.expertName,
    expert: experts ? findByDisplayName(experts, prompt.expertName) : null,
  }));
}
