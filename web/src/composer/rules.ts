// The composer's send rules as plain functions of its state.

export interface SendState {
  generating: boolean;
  blocked: boolean;
  busy: boolean;
  hasContent: boolean;
}

/** Something to send: text after trimming, or at least one attachment. */
export const hasSomethingToSend = (promptText: string, attachmentCount: number) => promptText.trim() !== '' || attachmentCount > 0;

/** The generating state: a running round or expert task, unless an expert offer waits. */
export const isGeneratingState = (input: { canAppend: boolean; selectedRunning: boolean; expertActive: boolean }) =>
  !input.canAppend && (input.selectedRunning || input.expertActive);

export const sendButtonDisabled = (s: SendState) => !s.generating && (s.blocked || s.busy || !s.hasContent);

export type EnterAction = 'none' | 'newline' | 'blocked' | 'generating' | 'submit';

/** What an Enter key press does: Shift+Enter is a line break; an input method never sends. */
export function enterKeyAction(key: { shiftKey: boolean; isComposing: boolean; keyCode: number }, s: SendState): EnterAction {
  if (key.shiftKey) return 'newline';
  if (key.isComposing || key.keyCode === 229) return 'none';
  if (s.blocked) return 'blocked';
  if (s.generating) return 'generating';
  return sendButtonDisabled(s) ? 'blocked' : 'submit';
}
