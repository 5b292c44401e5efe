import { kAppName, kStartingText } from '../texts';

/** Shown while the stored sign-in is being restored. */
export function StartScreen() {
  return (
    <div class="start-screen">
      <div class="start-logo" role="img" aria-label={kAppName} />
      <p>{kStartingText}</p>
    </div>
  );
}
