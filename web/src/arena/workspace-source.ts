// How the companion server is told where a contest's working copies come from.

/** "github" for clone addresses (http, https, git@), "local" for a folder. */
export const workspaceSourceType = (source: string): 'github' | 'local' => (/^(https?:\/\/|git@)/.test(source) ? 'github' : 'local');
