// Replies that the terminal emulator types by itself (colour reports, device
// attributes, cursor position) must not reach the shell as user input.

const OSC_COLOR_REPORT = /^\x1b\]\d+;rgb:[0-9a-f/]+(?:\x07|\x1b\\)$/i;
const DEVICE_ATTRIBUTES = /^\x1b\[\?[\d;]*c$/;
const CURSOR_POSITION = /^\x1b\[\d+;\d+R$/;
const BARE_COLOR_REPORT = /^\d+;rgb:[0-9a-f/]+/i;

export function isTerminalReply(data: string): boolean {
  return (
    OSC_COLOR_REPORT.test(data) ||
    DEVICE_ATTRIBUTES.test(data) ||
    CURSOR_POSITION.test(data) ||
    BARE_COLOR_REPORT.test(data)
  );
}
