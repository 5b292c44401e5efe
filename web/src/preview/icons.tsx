// Line icons of the sidebar and previews (16 px, current colour).
import type { JSX } from 'solid-js';

const Svg = (props: { children: JSX.Element; size?: number }) => (
  <svg
    width={props.size ?? 16}
    height={props.size ?? 16}
    viewBox="0 0 16 16"
    fill="none"
    stroke="currentColor"
    stroke-width="1.3"
    stroke-linecap="round"
    stroke-linejoin="round"
    aria-hidden="true"
  >
    {props.children}
  </svg>
);

export const FolderIcon = () => (
  <Svg>
    <path d="M1.8 4.2c0-.7.5-1.2 1.2-1.2h3l1.4 1.5h5.6c.7 0 1.2.5 1.2 1.2v6.1c0 .7-.5 1.2-1.2 1.2H3c-.7 0-1.2-.5-1.2-1.2z" />
  </Svg>
);
export const FolderOpenIcon = () => (
  <Svg>
    <path d="M1.8 11.8V4.2c0-.7.5-1.2 1.2-1.2h3l1.4 1.5h4.4c.7 0 1.2.5 1.2 1.2v1" />
    <path d="M1.8 11.8l1.7-4.2c.2-.4.5-.6.9-.6h9.1c.5 0 .8.5.6.9l-1.5 3.7c-.2.4-.5.6-.9.6H2.4" />
  </Svg>
);
export const FileIcon = () => (
  <Svg>
    <path d="M4 1.8h5.2L12.5 5v8c0 .7-.5 1.2-1.2 1.2H4c-.7 0-1.2-.5-1.2-1.2V3c0-.7.5-1.2 1.2-1.2z" />
    <path d="M9 1.9V5.2h3.4" />
  </Svg>
);
export const ChevronIcon = (props: { open?: boolean }) => (
  <svg width="12" height="12" viewBox="0 0 12 12" fill="none" stroke="currentColor" stroke-width="1.4" aria-hidden="true"
    style={{ transform: props.open ? 'rotate(90deg)' : 'none', transition: 'transform 120ms' }}>
    <path d="M4.5 2.8L7.7 6 4.5 9.2" stroke-linecap="round" stroke-linejoin="round" />
  </svg>
);
export const ChevronDownIcon = () => (
  <svg width="12" height="12" viewBox="0 0 12 12" fill="none" stroke="currentColor" stroke-width="1.4" aria-hidden="true">
    <path d="M3 4.6L6 7.6l3-3" stroke-linecap="round" stroke-linejoin="round" />
  </svg>
);
export const CloseIcon = () => (
  <Svg size={14}>
    <path d="M4 4l8 8M12 4l-8 8" />
  </Svg>
);
export const SidebarIcon = () => (
  <Svg>
    <rect x="1.8" y="2.5" width="12.4" height="11" rx="2" />
    <path d="M10 2.5v11" />
  </Svg>
);
export const ExpandIcon = () => (
  <Svg>
    <path d="M9.5 2.5h4v4M6.5 13.5h-4v-4M13.5 2.5L9 7M2.5 13.5L7 9" />
  </Svg>
);
export const ShrinkIcon = () => (
  <Svg>
    <path d="M13.5 6.5h-4v-4M2.5 9.5h4v4M9.5 6.5L14 2M6.5 9.5L2 14" />
  </Svg>
);
export const WarningIcon = (props: { size?: number }) => (
  <Svg size={props.size}>
    <path d="M8 2.2l6.2 11H1.8z" />
    <path d="M8 6.5v3.2M8 11.6v.1" />
  </Svg>
);
export const CheckIcon = () => (
  <Svg>
    <path d="M3 8.5l3.2 3L13 4.8" />
  </Svg>
);
export const AppIcon = () => (
  <Svg>
    <rect x="2.2" y="2.2" width="11.6" height="11.6" rx="2.6" />
    <path d="M5.5 8h5M8 5.5v5" />
  </Svg>
);
export const WorkspaceIcon = () => (
  <Svg>
    <path d="M2 3.5h4.5l1.3 1.5H14v7.5H2z" />
    <path d="M2 7h12" />
  </Svg>
);
