// Small line icons of the composer and the sidebar, drawn with the current text colour.
import type { JSX } from 'solid-js';

const Svg = (props: { size?: number; children: JSX.Element; class?: string }) => (
  <svg class={props.class} width={props.size ?? 16} height={props.size ?? 16} viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">
    {props.children}
  </svg>
);

export const PlusIcon = (p: { size?: number }) => <Svg size={p.size}><path d="M12 5v14M5 12h14" /></Svg>;
export const PaperclipIcon = (p: { size?: number }) => (
  <Svg size={p.size}><path d="M21 11.5 12.5 20a5 5 0 0 1-7-7l8.5-8.5a3.3 3.3 0 0 1 4.7 4.7L10.2 17.7a1.7 1.7 0 0 1-2.4-2.4L15.5 7.6" /></Svg>
);
export const SendIcon = (p: { size?: number }) => <Svg size={p.size}><path d="M12 19V5M5 12l7-7 7 7" /></Svg>;
export const StopIcon = (p: { size?: number }) => (
  <svg width={p.size ?? 14} height={p.size ?? 14} viewBox="0 0 24 24" aria-hidden="true"><rect x="5" y="5" width="14" height="14" rx="3" fill="currentColor" /></svg>
);
export const CloseIcon = (p: { size?: number }) => <Svg size={p.size}><path d="M6 6l12 12M18 6 6 18" /></Svg>;
export const FolderIcon = (p: { size?: number; open?: boolean }) => (
  <Svg size={p.size}>
    {p.open ? <path d="M3 8V6a2 2 0 0 1 2-2h4l2 2h7a2 2 0 0 1 2 2v1M3 8h18l-2 10a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z" /> : <path d="M3 6a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v10a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z" />}
  </Svg>
);
export const PinIcon = (p: { size?: number }) => <Svg size={p.size}><path d="M9 4h6l-1 6 4 4H6l4-4zM12 14v6" /></Svg>;
export const ChevronIcon = (p: { size?: number; open?: boolean }) => (
  <Svg size={p.size} class={p.open ? 'chevron open' : 'chevron'}><path d="M9 6l6 6-6 6" /></Svg>
);
export const MoreIcon = (p: { size?: number }) => (
  <svg width={p.size ?? 16} height={p.size ?? 16} viewBox="0 0 24 24" aria-hidden="true" fill="currentColor"><circle cx="5" cy="12" r="1.6" /><circle cx="12" cy="12" r="1.6" /><circle cx="19" cy="12" r="1.6" /></svg>
);
export const EditIcon = (p: { size?: number }) => <Svg size={p.size}><path d="M4 20h4L19 9l-4-4L4 16zM14 6l4 4" /></Svg>;
export const TrashIcon = (p: { size?: number }) => <Svg size={p.size}><path d="M4 7h16M10 11v6M14 11v6M6 7l1 13h10l1-13M9 7V4h6v3" /></Svg>;
export const SortIcon = (p: { size?: number }) => <Svg size={p.size}><path d="M7 4v16M4 17l3 3 3-3M17 20V4M14 7l3-3 3 3" /></Svg>;
export const CollapseAllIcon = (p: { size?: number; collapsed?: boolean }) => (
  <Svg size={p.size}>{p.collapsed ? <path d="M7 9l5-5 5 5M7 15l5 5 5-5" /> : <path d="M7 4l5 5 5-5M7 20l5-5 5 5" />}</Svg>
);
export const NewTaskIcon = (p: { size?: number }) => <Svg size={p.size}><path d="M12 20h9M16.5 3.5a2.1 2.1 0 0 1 3 3L7 19l-4 1 1-4z" /></Svg>;
export const ExpertIcon = (p: { size?: number }) => <Svg size={p.size}><circle cx="12" cy="8" r="4" /><path d="M4 21a8 8 0 0 1 16 0" /></Svg>;
export const UploadIcon = (p: { size?: number }) => <Svg size={p.size}><path d="M12 16V4M7 9l5-5 5 5M4 16v3a1 1 0 0 0 1 1h14a1 1 0 0 0 1-1v-3" /></Svg>;
export const ImageIcon = (p: { size?: number }) => (
  <Svg size={p.size}><rect x="3" y="4" width="18" height="16" rx="2" /><circle cx="9" cy="10" r="2" /><path d="M21 16l-5-5-9 9" /></Svg>
);
export const SidebarIcon = (p: { size?: number }) => <Svg size={p.size}><rect x="3" y="4" width="18" height="16" rx="2" /><path d="M9 4v16" /></Svg>;
export const OpenFolderIcon = (p: { size?: number }) => <Svg size={p.size}><path d="M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2zM12 11v5M9.5 13.5 12 11l2.5 2.5" /></Svg>;
