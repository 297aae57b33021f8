// The reveal video of a finished contest and its dialog.

/** "💀 Viral Reveal": the dialog that renders, switches format and style, and saves the clip. */
export function arenaOpenRevealModal(_format = 'portrait'): void {}
