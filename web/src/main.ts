// Entry of the page script: the workspace first, then the feature areas.
import './workspace/workspace';
import { startClaudeUsage } from './usage/start';
import { startMedia } from './media/index';
import { drawIdleFramesAtOnce } from './terminal/frame-pacing';
import { terminalBacklog } from './terminal/terminal-view';

drawIdleFramesAtOnce(window, terminalBacklog);
startClaudeUsage();
startMedia();
import './capture';
import './grid';
import './room';
import './team';
import './assistant';
import './tools';
import './arena';
