// The arena, started with the page.
import { startArenaSetup } from './setup';
import './reveal';

startArenaSetup();
