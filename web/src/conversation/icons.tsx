// The line icons of the conversation and its cards (24-unit grid, current colour).
import type { JSX } from 'solid-js';

type IconProps = { size?: number; class?: string; filled?: boolean };

const paths: Record<string, string> = {
  chevronDown: 'M6 9l6 6 6-6',
  chevronUp: 'M18 15l-6-6-6 6',
  copy: 'M9 9h10v10H9zM5 15V5h10',
  check: 'M5 12.5l4.5 4.5L19 7',
  error: 'M12 3a9 9 0 100 18 9 9 0 000-18zM9 9l6 6M15 9l-6 6',
  spinner: 'M12 3a9 9 0 109 9',
  thumbUp: 'M7 10v10H4V10zM7 10l4-7c1.5 0 2.5 1 2.2 2.6L12.6 9H19a2 2 0 012 2.3l-1.2 7A2 2 0 0117.8 20H7',
  thumbDown: 'M7 14V4H4v10zM7 14l4 7c1.5 0 2.5-1 2.2-2.6L12.6 15H19a2 2 0 002-2.3l-1.2-7A2 2 0 0017.8 4H7',
  file: 'M14 3H6v18h12V7zM14 3v4h4M9 13h6M9 17h6',
  folder: 'M3 6h6l2 2h10v11H3z',
  warning: 'M12 3l10 18H2zM12 10v5M12 18v.5',
  arrowDown: 'M12 5v14M6 13l6 6 6-6',
  arrowRight: 'M5 12h14M13 6l6 6-6 6',
  brain: 'M9 4a3 3 0 00-3 3 3 3 0 00-2 5 3 3 0 002 5 3 3 0 006 1V4.5A2.5 2.5 0 009 4zM15 4a3 3 0 013 3 3 3 0 012 5 3 3 0 01-2 5 3 3 0 01-6 1',
  steps: 'M4 6h2M4 12h2M4 18h2M9 6h11M9 12h11M9 18h11',
  stepsOpen: 'M4 6h16M4 12h10M4 18h6',
  retry: 'M20 12a8 8 0 11-2.3-5.6M20 4v4.5h-4.5',
  stop: 'M12 3a9 9 0 100 18 9 9 0 000-18zM9 9h6v6H9z',
  circle: 'M12 4a8 8 0 100 16 8 8 0 000-16z',
  plan: 'M9 5h11M9 12h11M9 19h11M4 5l1 1 2-2M4 12l1 1 2-2M4 19h2',
  question: 'M12 3a9 9 0 100 18 9 9 0 000-18zM9.5 9a2.5 2.5 0 115 .5c0 1.5-2.5 2-2.5 3.5M12 17v.5',
  external: 'M14 4h6v6M20 4l-9 9M18 14v6H4V6h6',
};

export type IconName = keyof typeof paths;

export function Icon(props: { name: IconName } & IconProps): JSX.Element {
  return (
    <svg
      class={`icon ${props.class ?? ''}`}
      width={props.size ?? 16}
      height={props.size ?? 16}
      viewBox="0 0 24 24"
      fill={props.filled ? 'currentColor' : 'none'}
      stroke="currentColor"
      stroke-width="1.8"
      stroke-linecap="round"
      stroke-linejoin="round"
      aria-hidden="true"
    >
      <path d={paths[props.name]} />
    </svg>
  );
}
