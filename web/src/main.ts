// Entry of the page script: the workspace first, then the feature areas.
import './workspace/workspace';
import { startClaudeUsage } from './usage/start';
startClaudeUsage();
import './assistant';
