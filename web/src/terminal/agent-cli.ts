// What the agent CLIs print once they take a prompt: the team launch and the
// arena both wait for one of these before they paste.
export const CLI_READY_MARKERS: Record<string, string[]> = {
  claude: ['? for shortcuts', 'bypass permissions on', '/effort'],
  codex: ['/model to change', 'Tip:', 'model:'],
  gemini: ['Type your message', 'YOLO Ctrl+Y', '? for shortcuts'],
  opencode: ['/help', 'Type your message'],
  copilot: ['/help', 'Copilot CLI'],
};
