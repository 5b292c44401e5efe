// Imported first by the entry module, so every later module's console output reaches the log.
import { bridge } from '../bridge';
import { installConsoleForwarding } from './consoleForwarding';

installConsoleForwarding(bridge);
