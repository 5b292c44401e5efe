// The pane's shared states: loading, failure, unsupported and too large.
import type { JSX } from 'solid-js';
import { FileIcon, WarningIcon } from './icons';
import { kLoading, kOpenExternally, kTooLargeText, kTooLargeTitle, kUnsupportedText, kUnsupportedTitle } from './texts';
import { megabytesText } from './zoom';
import { kTableSizeLimit } from './fingerprint';

export function LoadingState() {
  return (
    <div class="pane-state" role="status" aria-live="polite">
      <span class="spinner" />
      <span>{kLoading}</span>
    </div>
  );
}

function StateCard(props: { icon: JSX.Element; title: string; text: string; onOpenExternally: () => void; kind: string }) {
  return (
    <div class="pane-state" data-state={props.kind}>
      <div class="state-icon">{props.icon}</div>
      <div class="state-title">{props.title}</div>
      <div class="state-text">{props.text}</div>
      <button type="button" class="primary-button" onClick={props.onOpenExternally}>
        {kOpenExternally}
      </button>
    </div>
  );
}

export function FailureState(props: { title: string; text: string; onOpenExternally: () => void }) {
  return <StateCard kind="failed" icon={<WarningIcon size={28} />} {...props} />;
}

export function UnsupportedState(props: { onOpenExternally: () => void }) {
  return <StateCard kind="unsupported" icon={<FileIcon />} title={kUnsupportedTitle} text={kUnsupportedText} onOpenExternally={props.onOpenExternally} />;
}

export function TooLargeState(props: { size: number; onOpenExternally: () => void }) {
  return (
    <StateCard
      kind="too-large"
      icon={<WarningIcon size={28} />}
      title={kTooLargeTitle}
      text={kTooLargeText(megabytesText(props.size), kTableSizeLimit / 1048576)}
      onOpenExternally={props.onOpenExternally}
    />
  );
}
