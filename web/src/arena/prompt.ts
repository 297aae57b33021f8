// The prompt a contestant gets: the user's task wrapped with who it is, where
// it works and how it delivers (the companion server's arena_push_artifact).

export interface WrapInput {
  letter: string;
  contestId: string;
  prompt: string;
  /** The contestant's working copy, when the contest has a starting point. */
  workspacePath?: string | null;
}

function workspaceBlock(path: string): string[] {
  return [
    '',
    `WORKSPACE: you have your own clone of the starting point at ${path}.`,
    "Your shell is already cd'd there. Work ON DISK in that folder — the judge grades the files you leave behind.",
    '',
    'WORKFLOW — follow this order exactly:',
    '  1. READ the project rules first. Look for (in order): CLAUDE.md, AGENTS.md, README.md, CONTRIBUTING.md. Whatever exists, skim it so you match the repo\'s conventions.',
    '  2. RUN the existing test suite to establish a baseline. Auto-detect the runner: `npm test` / `pnpm test` / `pytest` / `cargo test` / `go test ./...`. Record which tests pass before you touch anything.',
    '  3. BUILD the feature requested in TASK. Edit files in place. Keep diffs minimal and focused.',
    '  4. RE-RUN the full test suite. Every test that passed in step 2 must still pass. Aim to add new tests for new code.',
    '  5. PUSH a summary.md via the MCP tool with folder_path set to your workspace — the judge will open the folder in VS Code / Cursor to review the real code.',
    '',
  ];
}

export function arenaWrappedPrompt({ letter, contestId, prompt, workspacePath }: WrapInput): string {
  const ending = workspacePath
    ? `, baseline test count vs final test count, lines changed, and set folder_path:"${workspacePath}"`
    : ', and paste the most important file(s) inline so the judge can see the work';
  return [
    `You are contestant ${letter} in an OrvexArena battle (arena_id="${contestId}").`,
    ...(workspacePath ? workspaceBlock(workspacePath) : ['']),
    'TASK:',
    prompt,
    '',
    'DELIVERABLE CONTRACT — CALL THIS MCP TOOL WHEN DONE:',
    `  arena_push_artifact({arena_id:"${contestId}", slot:"${letter}", name:<filename>, content:<full content>, mime:<mime>, folder_path?:<abs-path>})`,
    '',
    'Pick the artifact shape that best demos your work:',
    '  • Frontend / landing / HTML → name:"solution.html", mime:"text/html" (inline CSS/JS, self-contained)',
    '  • SVG illustration / chart  → name:"solution.svg",  mime:"image/svg+xml"',
    '  • Diagram / markdown report → name:"solution.md",   mime:"text/markdown"',
    '  • Code snippet (one file)   → name:"solution.<ext>" with code in content',
    `  • Repo / multi-file work    → name:"summary.md" containing: absolute folder path, tree of key files, a 3-bullet summary${ending}.`,
    '',
    'The judge sees ONLY what you push — AND the files left in your workspace. Push the deliverable once your tests pass. No commentary outside the tool call.',
  ].join('\n');
}
