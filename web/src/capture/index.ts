// Media and capture tools: images, session recording and its viewer,
// screenshots, drag and drop, and voice input.
import { startDrop } from './drop';
import { startImages } from './images';
import { startLogViewer } from './log-viewer';
import { startPanel } from './panel';
import { startRecording } from './recording';
import { startScreenshots } from './screenshot';
import { startVoiceInput } from './voice';

startPanel();
startImages();
startLogViewer();
startRecording();
startScreenshots();
startDrop();
startVoiceInput();
