// What the CLI-update panel says, kept apart from the DOM: the outdated key
// that decides when to notify, the notification text, the result blocks of an
// update run and the other update methods worth offering after a failed one.

export interface CliVersion {
  available?: boolean;
  installed?: string;
  latest?: string;
  outdated?: boolean;
  install_kind?: string;
  install_path?: string;
  update_cmd?: string;
  updaters?: Record<string, unknown>;
}

export type VersionMap = Record<string, CliVersion>;

export interface UpdateResult {
  key: string;
  ok?: boolean;
  changed?: boolean;
  before?: string;
  after?: string;
  sameAsLatest?: boolean;
  method?: string;
  cmd?: string;
  warning?: string;
  stderr?: string;
}

export interface UpdateAnswer {
  results?: UpdateResult[];
  note?: string;
}

export function outdatedEntries(versions: VersionMap): Array<[string, CliVersion]> {
  return Object.entries(versions).filter(([, v]) => v?.outdated === true);
}

/** One text per set of outdated versions: equal sets give equal keys. */
export function outdatedKey(versions: VersionMap): string {
  return outdatedEntries(versions)
    .map(([key, v]) => `${key}@${v.installed}→${v.latest}`)
    .sort()
    .join(',');
}

/** Whether a check with this key notifies after `previous`; none before the first set. */
export function shouldNotify(previous: string | null, key: string, notify: boolean): boolean {
  return notify && key !== '' && key !== previous;
}

export function updatesNotice(outdated: Array<[string, CliVersion]>): { title: string; body: string } {
  const n = outdated.length;
  return {
    title: `${n} CLI update${n === 1 ? '' : 's'} available`,
    body: outdated.map(([key, v]) => `${key}: ${v.installed} → ${v.latest}`).join('\n'),
  };
}

export function runningLine(key?: string, method?: string): string {
  return `⤓ running update${key ? ` for ${key}` : ' for all outdated'}${method ? ` via ${method}` : ''}…\n`;
}

function verdict(r: UpdateResult): string {
  if (r.changed) return `✓ ${r.before || '?'} → ${r.after}`;
  if (r.sameAsLatest) return `✓ already latest (${r.after})`;
  return '⚠ no version change';
}

/** The output area's text after a run: one block per result, then the note. */
export function updateOutput(answer: UpdateAnswer): string {
  const lines: string[] = [];
  for (const r of answer.results ?? []) {
    lines.push(`── ${r.key} ── ${verdict(r)}  [via ${r.method || 'auto'}]`);
    if (r.cmd) lines.push(`   $ ${r.cmd}`);
    if (r.warning) lines.push(`   ⚠ ${r.warning}`);
    if (!r.ok && r.stderr) {
      const tail = r.stderr.replace(/\n+$/, '').split('\n').slice(-3);
      for (const line of tail) lines.push(`   ${line}`);
    }
  }
  if (answer.note) lines.push(answer.note);
  return lines.join('\n');
}

/** Methods to retry a one-tool run with: only after a warning, never the one just used. */
export function retryMethods(result: UpdateResult | undefined, tool: CliVersion | undefined): string[] {
  if (!result?.warning || !tool?.updaters) return [];
  return Object.keys(tool.updaters).filter((m) => m !== result.method);
}
