// The grid view, started with the page.
import { startGrid } from './grid';

startGrid();
