// Uncaught errors and unhandled promise rejections of the page go to the log.
import { kLogUnhandledRejection, logWindowError } from '../logTexts';

/** Logs them from now on; answers the function that stops it. */
export function logPageErrors(target: Window = window): () => void {
  const onWindowError = (event: ErrorEvent) =>
    console.error(logWindowError(event.filename || '<unknown>', event.lineno, event.colno, event.message));
  const onRejection = (event: PromiseRejectionEvent) => console.error(kLogUnhandledRejection, event.reason);
  target.addEventListener('error', onWindowError);
  target.addEventListener('unhandledrejection', onRejection);
  return () => {
    target.removeEventListener('error', onWindowError);
    target.removeEventListener('unhandledrejection', onRejection);
  };
}
