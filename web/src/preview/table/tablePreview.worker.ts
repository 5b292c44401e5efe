// The table worker: parses large table files off the page's thread. Workbooks are parsed here
// whatever their size, so a crafted file never runs the spreadsheet reader in the page's realm.
import { createTableWorkerSide } from './workerSide';
import type { ToWorker } from './protocol';

const scope = self as unknown as { postMessage(message: unknown): void; onmessage: ((event: MessageEvent<ToWorker>) => void) | null };
const handle = createTableWorkerSide((message) => scope.postMessage(message));
scope.onmessage = (event) => handle(event.data);
