// The contest's exports from the scoreboard: the Markdown report, the social
// card (image or video) and a contestant's deliverable as PNG.

/** "Export .md": the server's report saved as "<contest id>.md". */
export async function arenaExportMarkdown(): Promise<void> {}

/** "Export social" (an image) and "Record MP4" (a video), after asking for the preset. */
export async function arenaExportSocial(_kind: 'image' | 'video'): Promise<void> {}

/** "PNG" of a scoreboard row. */
export async function arenaExportContestantScreenshot(_letter: string): Promise<void> {}
