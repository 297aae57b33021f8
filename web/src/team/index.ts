// The team dialog and the quick launch, started with the page.
import { startTeam } from './team';

startTeam();
