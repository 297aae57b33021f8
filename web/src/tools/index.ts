// The CLI-update panel, started with the page.
import { startCliUpdates } from './updates';

startCliUpdates();
