// Entry of the page script: the workspace first, then the feature areas.
import './workspace';
import { startClaudeUsage } from './claude-usage';
startClaudeUsage();
