// Notices inside an assistant message: a failed round (with the credit and support links), a
// reconnect in progress and a stopped reply.
import { Match, onMount, Switch } from 'solid-js';
import { insufficientCreditCodes, mapAgentError } from '../model/agentErrors';
import type { MessagePart } from '../model/message';
import * as t from '../texts';
import { exposeOnce } from './exposure';
import { Icon } from './icons';
import { openExternal } from './MarkdownText';
import { kHelpCenterContactUrl, useConversationServices } from './services';

/** The notice's text: a string as it is, else the value's text form, "Unknown error" when absent. */
export function noticeText(value: unknown): string {
  if (typeof value === 'string') return value;
  if (value === undefined || value === null) return t.kUnknownError;
  try {
    return typeof value === 'object' ? JSON.stringify(value) : String(value);
  } catch {
    return String(value);
  }
}

/** The notice of a failed round, as one of three forms. */
export function errorNoticeForm(part: { text?: unknown; errorCode?: string }): {
  form: 'credit' | 'support' | 'plain';
  text: string;
  code?: string;
  before?: string;
  after?: string;
} {
  const raw = noticeText(part.text);
  const mapped = mapAgentError(raw, part.errorCode);
  if (mapped.code && insufficientCreditCodes.has(mapped.code)) return { form: 'credit', text: mapped.text, code: mapped.code };
  const at = mapped.text.indexOf(t.kContactSupport);
  if (at >= 0) {
    return {
      form: 'support',
      text: mapped.text,
      code: mapped.code,
      before: mapped.text.slice(0, at),
      after: mapped.text.slice(at + t.kContactSupport.length),
    };
  }
  return { form: 'plain', text: mapped.text, code: mapped.code };
}

let userInfoRefresh: Promise<void> | null = null;

export function ErrorNotice(props: { part: MessagePart }) {
  const services = useConversationServices();
  const notice = () => errorNoticeForm(props.part as { text?: unknown; errorCode?: string });
  let element!: HTMLDivElement;
  onMount(() => {
    const current = notice();
    exposeOnce(element, () =>
      services.track('request_failure_exposed', {
        error_code: current.code,
        error_type: current.code ?? 'unknown_error',
        is_insufficient_points: current.form === 'credit',
        has_contact_action: current.form === 'support',
      }),
    );
    if (current.form === 'credit' && !userInfoRefresh) {
      userInfoRefresh = services.refreshUserInfo().catch(() => {}).finally(() => (userInfoRefresh = null));
    }
  });
  const contact = () => {
    services.track('contact_support_clicked', { entry_source: 'error_support' });
    services.track('external_browser_opened', { source: 'error_support', target_type: 'help_center' });
    openExternal(kHelpCenterContactUrl, services);
  };
  return (
    <div class="notice" classList={{ 'notice-error': notice().form === 'credit' }} role="alert" ref={element}>
      <Icon name={notice().form === 'credit' ? 'error' : 'warning'} size={16} />
      <span class="notice-text">
        <Switch fallback={notice().text}>
          <Match when={notice().form === 'credit'}>
            {t.kCreditNoticeBefore}
            <button type="button" class="link-button" onClick={() => services.openPricing('insufficient_points')}>
              {t.kCreditUpgrade}
            </button>
            {t.kCreditNoticeAfter}
          </Match>
          <Match when={notice().form === 'support'}>
            {notice().before}
            <a href={kHelpCenterContactUrl} class="link-button" onClick={(event) => (event.preventDefault(), contact())}>
              {t.kContactSupport}
            </a>
            {notice().after}
          </Match>
        </Switch>
      </span>
    </div>
  );
}

export function StatusNotice(props: { text: string; kind: 'retry' | 'abort' }) {
  return (
    <div class="notice notice-status" role="status">
      <Icon name={props.kind === 'retry' ? 'retry' : 'stop'} size={16} class={props.kind === 'retry' ? 'spin-slow' : ''} />
      <span class="notice-text">{props.text}</span>
    </div>
  );
}
