// Copying text. The web view's clipboard works in the application's secure page during a user
// gesture; where it refuses, a selected off-screen text area and the copy command do the same.
import { kCopied, kCopyFailed } from '../texts';
export async function copyText(text: string, doc: Document = document): Promise<void> {
  try {
    await navigator.clipboard.writeText(text);
    return;
  } catch (error) {
    if (!copyWithSelection(text, doc)) throw error;
  }
}

function copyWithSelection(text: string, doc: Document): boolean {
  const area = doc.createElement('textarea');
  area.value = text;
  area.setAttribute('readonly', '');
  area.style.position = 'fixed';
  area.style.opacity = '0';
  doc.body.appendChild(area);
  area.select();
  try {
    return doc.execCommand('copy');
  } catch {
    return false;
  } finally {
    area.remove();
  }
}

/**
 * A copy button's work: copies, then reports `event` with the text's length and shows "已复制";
 * a failure is logged with `logText` and shows "复制失败". Nothing happens for an empty text.
 */
export function copyWithFeedback(
  text: string,
  feedback: { track: (key: string, properties?: Record<string, unknown>) => void; toast: { show(text: string): void; error(text: string): void } },
  event: string,
  logText: string,
) {
  if (!text) return;
  copyText(text).then(
    () => {
      feedback.track(event, { text_length: text.length });
      feedback.toast.show(kCopied);
    },
    (error) => {
      console.warn(logText, error);
      feedback.toast.error(kCopyFailed);
    },
  );
}
