// The chat room panel, started with the page.
import { startRoom } from './room';

startRoom();
