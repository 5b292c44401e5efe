// The settings page's own marks, drawn like the rest of the interface's line icons.
import type { JSX } from 'solid-js';

const Svg = (p: { size?: number; children: JSX.Element }) => (
  <svg width={p.size ?? 16} height={p.size ?? 16} viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">
    {p.children}
  </svg>
);

export const CameraIcon = (p: { size?: number }) => (
  <Svg size={p.size}><path d="M4 8h3l2-3h6l2 3h3v11H4z" /><circle cx="12" cy="13" r="3.5" /></Svg>
);
export const CheckIcon = (p: { size?: number }) => <Svg size={p.size}><path d="M5 12l5 5 9-10" /></Svg>;
export const ArrowIcon = (p: { size?: number }) => <Svg size={p.size}><path d="M9 6l6 6-6 6" /></Svg>;
export const BackIcon = (p: { size?: number }) => <Svg size={p.size}><path d="M15 6l-6 6 6 6" /></Svg>;
export const InfoIcon = (p: { size?: number }) => <Svg size={p.size}><circle cx="12" cy="12" r="9" /><path d="M12 11v6M12 7.5v.5" /></Svg>;
export const MinusIcon = (p: { size?: number }) => <Svg size={p.size}><path d="M5 12h14" /></Svg>;

/** The avatar shown when the account has none, or its picture cannot be shown. */
export const kDefaultAvatar =
  'data:image/svg+xml,' +
  encodeURIComponent(
    '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 64 64"><rect width="64" height="64" fill="#eef0ff"/>' +
      '<circle cx="32" cy="25" r="11" fill="#4f5bd5"/><path d="M12 58a20 20 0 0 1 40 0z" fill="#4f5bd5"/></svg>',
  );

/** The product's mark beside "返回应用". */
export const ProductLogo = (p: { size?: number }) => (
  <svg width={p.size ?? 20} height={p.size ?? 20} viewBox="0 0 24 24" aria-hidden="true">
    <rect width="24" height="24" rx="6" fill="#4f5bd5" />
    <path d="M7 6h5a6 6 0 0 1 0 12H7z" fill="none" stroke="#fff" stroke-width="2.2" />
  </svg>
);
