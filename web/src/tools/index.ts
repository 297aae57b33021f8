// The CLI-update panel and the extension catalogue, started with the page.
import { startForge } from './forge';
import { startCliUpdates } from './updates';

startCliUpdates();
startForge();
