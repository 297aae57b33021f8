// The screenshot button: the native side takes an interactive screenshot
// where the platform offers one, and the result becomes an image card.
import { detectNative, errorText, invoke } from '../terminal/bridge';
import { showToast } from '../workspace/page-helpers';
import { addImageCard } from './images';
import { fileAddress } from './recording';

interface Screenshot {
  filepath?: string;
  filename?: string;
  size?: number;
}

async function takeScreenshot(button: HTMLElement): Promise<void> {
  if (!detectNative()) {
    showToast('Screenshot requires the desktop app');
    return;
  }
  button.classList.add('loading');
  try {
    const shot = await invoke<Screenshot | null>('take_interactive_screenshot', {});
    if (!shot || !shot.filepath) {
      showToast('Screenshot cancelled');
      return;
    }
    const filename = shot.filename || shot.filepath;
    addImageCard({ url: fileAddress(shot.filepath), filepath: shot.filepath, filename, size: shot.size || 0 });
    showToast(`Copied to clipboard · ${filename}`);
  } catch (err) {
    showToast(`Screenshot failed: ${errorText(err)}`);
  } finally {
    button.classList.remove('loading');
  }
}

export function startScreenshots(): void {
  const button = document.getElementById('btn-screenshot');
  button?.addEventListener('click', () => void takeScreenshot(button));
}
