// "打开方式": reveal the file, or open it with one of the applications that handle its type.
import { createSignal, For, onCleanup, Show } from 'solid-js';
import type { CompatibleApplication } from '../bridge';
import type { ApplicationsCache } from './applications';
import { AppIcon, ChevronDownIcon, FolderOpenIcon } from './icons';
import { kApplicationsFailed, kOpenWith, kRevealItem } from './texts';

/** The URL under which the page loads a local picture (the shell's asset scheme). */
export function assetUrl(path: string): string {
  return `asset://localhost/${encodeURIComponent(path)}`;
}

export function OpenWithMenu(props: {
  path: string;
  applications: ApplicationsCache;
  insideShell: boolean;
  onReveal: () => void;
  onOpenWith: (application: CompatibleApplication) => void;
}) {
  const [open, setOpen] = createSignal(false);
  const [apps, setApps] = createSignal<CompatibleApplication[] | null>(props.applications.cachedApplications(props.path));
  const [failed, setFailed] = createSignal(false);
  const [loading, setLoading] = createSignal(false);
  let root!: HTMLDivElement;

  function request() {
    if (!props.insideShell) return;
    setLoading(true);
    props.applications.compatibleApplications(props.path).then(
      (list) => {
        setApps(list);
        setFailed(false);
        setLoading(false);
      },
      () => {
        setFailed(true);
        setLoading(false);
      },
    );
  }

  function toggle() {
    const next = !open();
    setOpen(next);
    if (next && (failed() || apps() === null || props.applications.applicationsStale(props.path))) request();
  }

  const onDocumentDown = (event: PointerEvent) => {
    if (open() && !root.contains(event.target as Node)) setOpen(false);
  };
  document.addEventListener('pointerdown', onDocumentDown);
  onCleanup(() => document.removeEventListener('pointerdown', onDocumentDown));

  const choose = (action: () => void) => {
    setOpen(false);
    action();
  };

  return (
    <div class="menu-anchor" ref={root}>
      <button type="button" class="header-button" title={kOpenWith} aria-haspopup="menu" aria-expanded={open()} onClick={toggle}>
        <span>{kOpenWith}</span>
        <ChevronDownIcon />
      </button>
      <Show when={open()}>
        <div class="popup-menu open-with-menu" role="menu">
          <button type="button" role="menuitem" class="menu-item" onClick={() => choose(props.onReveal)}>
            <span class="menu-item-icon"><FolderOpenIcon /></span>
            <span class="menu-item-text">{kRevealItem}</span>
          </button>
          <Show when={!loading() && (failed() || (apps()?.length ?? 0) > 0)}>
            <div class="menu-separator" />
          </Show>
          <Show when={failed()}>
            <div class="menu-note">{kApplicationsFailed}</div>
          </Show>
          <Show when={!failed()}>
            <For each={apps() ?? []}>
              {(app) => (
                <button type="button" role="menuitem" class="menu-item" title={app.name} onClick={() => choose(() => props.onOpenWith(app))}>
                  <span class="menu-item-icon">
                    <Show when={app.iconPath} fallback={<AppIcon />}>
                      <img src={assetUrl(app.iconPath!)} alt="" width="16" height="16" />
                    </Show>
                  </span>
                  <span class="menu-item-text">{app.name}</span>
                </button>
              )}
            </For>
          </Show>
        </div>
      </Show>
    </div>
  );
}
