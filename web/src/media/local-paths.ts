// Local paths as a terminal prints them ("~/…", "./…") name files only from
// where the shell stands: the companion server, which runs the shells, makes
// them absolute. A path that it cannot make absolute gets no card and no link,
// since neither could load anything.
import { activeTabId } from '../terminal/client';
import { isLocalHttp } from '../terminal/transport';
import { apiFetch } from '../workspace/sidecar';

/** The absolute path a printed local path names in the shown session, or null. */
export async function resolveLocalPath(printed: string): Promise<string | null> {
  if (printed.startsWith('/')) return printed;
  const query = new URLSearchParams({ path: printed });
  if (activeTabId) query.set('session', activeTabId);
  try {
    // A page of the companion server asks it directly, as its media sources do.
    const address = `/api/localfile/resolve?${query}`;
    const res = isLocalHttp(location) ? await fetch(address) : await apiFetch(address);
    if (!res || !res.ok) return null;
    const body = (await res.json()) as { path?: unknown } | null;
    return typeof body?.path === 'string' && body.path.startsWith('/') ? body.path : null;
  } catch {
    return null;
  }
}

/** Calls `use` with the absolute path: at once for an absolute path, else once it is known; never when it cannot be. */
export function withLocalPath(printed: string, use: (file: string) => void): void {
  if (printed.startsWith('/')) {
    use(printed);
    return;
  }
  void resolveLocalPath(printed).then((file) => {
    if (file) use(file);
  });
}
