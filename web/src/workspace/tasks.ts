// The small task list in the left side panel, kept in local storage.
import { parseStoredList, readStored, saveJSON } from '../terminal/local-store';
import { sendResize, terminal } from '../terminal/terminal-view';

export interface Task {
  text: string;
  done: boolean;
  created: number;
}

const TASKS_KEY = 'qv-tasks';

/** The stored tasks, newest first; unreadable JSON or stray entries count as none. */
export function parseTasks(text: string | null): Task[] {
  return parseStoredList(text)
    .filter((t) => typeof t.text === 'string' && t.text.trim() !== '')
    .map((t) => ({
      text: t.text as string,
      done: t.done === true,
      created: typeof t.created === 'number' ? t.created : 0,
    }));
}

let tasks: Task[] = [];

// A refused write still leaves the list working for this page.
function save(): void {
  saveJSON(TASKS_KEY, tasks);
}

function saveAndRender(): void {
  save();
  render();
}

function tickIcon(): SVGSVGElement {
  const ns = 'http://www.w3.org/2000/svg';
  const svg = document.createElementNS(ns, 'svg');
  svg.setAttribute('viewBox', '0 0 16 16');
  const path = document.createElementNS(ns, 'path');
  path.setAttribute('d', 'M3.5 8.5l3 3 6-7');
  svg.appendChild(path);
  return svg;
}

function renderCount(): void {
  const count = document.getElementById('tasks-count');
  if (count) count.textContent = String(tasks.filter((t) => !t.done).length);
}

function render(): void {
  const list = document.getElementById('tasks-list');
  renderCount();
  if (!list) return;
  list.replaceChildren();
  tasks.forEach((task) => {
    const row = document.createElement('div');
    row.className = task.done ? 'task-item done' : 'task-item';

    const check = document.createElement('button');
    check.className = 'task-check';
    check.title = task.done ? 'Mark as not done' : 'Mark as done';
    check.appendChild(tickIcon());
    check.addEventListener('click', () => {
      task.done = !task.done;
      saveAndRender();
    });

    const text = document.createElement('div');
    text.className = 'task-text';
    text.contentEditable = 'true';
    text.spellcheck = false;
    text.textContent = task.text;
    text.addEventListener('keydown', (ev) => {
      // An Enter that confirms an input method's conversion is not the end of the edit.
      if (ev.key === 'Enter' && !ev.isComposing) {
        ev.preventDefault();
        text.blur();
      }
    });
    // Kept as it is typed, so an edit survives the page going away before
    // the text is left; emptying it removes the task only on leaving.
    text.addEventListener('input', () => {
      const edited = (text.textContent || '').trim();
      if (!edited) return;
      task.text = edited;
      save();
    });
    // Changed in place: redrawing the list here would take away the tick or
    // delete button whose click moved the focus out of the text.
    text.addEventListener('blur', () => {
      const edited = (text.textContent || '').trim();
      if (edited) {
        task.text = edited;
        // Also turns anything pasted as markup back into plain text.
        text.textContent = edited;
      } else {
        tasks = tasks.filter((t) => t !== task);
        row.remove();
      }
      save();
      renderCount();
    });

    const del = document.createElement('button');
    del.className = 'task-del';
    del.title = 'Delete task';
    del.textContent = '×';
    del.addEventListener('click', () => {
      tasks = tasks.filter((t) => t !== task);
      saveAndRender();
    });

    row.append(check, text, del);
    list.appendChild(row);
  });
}

export function toggleTasks(forceOpen?: boolean): void {
  const panel = document.getElementById('tasks-panel');
  if (!panel) return;
  const open = forceOpen ?? !panel.classList.contains('open');
  panel.classList.toggle('open', open);
  document.getElementById('btn-toggle-tasks')?.classList.toggle('active', open);
  setTimeout(sendResize, 50);
  setTimeout(sendResize, 300);
}

// Up to this width the open panel covers the terminal (responsive.css).
const COVERING_LAYOUT = '(max-width: 768px)';

function tasksOpen(): boolean {
  return !!document.getElementById('tasks-panel')?.classList.contains('open');
}

/**
 * Escape closes the panel when the keyboard is in it, or anywhere while the
 * panel covers the terminal; otherwise Escape belongs to the shell.
 */
function closeOnEscape(ev: KeyboardEvent): void {
  if (ev.key !== 'Escape' || ev.isComposing || !tasksOpen()) return;
  const inPanel = ev.target instanceof Node && !!document.getElementById('tasks-panel')?.contains(ev.target);
  if (!inPanel && !window.matchMedia(COVERING_LAYOUT).matches) return;
  ev.preventDefault();
  ev.stopPropagation();
  toggleTasks(false);
  terminal.focus();
}

export function startTasks(): void {
  tasks = parseTasks(readStored(TASKS_KEY));
  const input = document.getElementById('tasks-input') as HTMLInputElement | null;
  input?.addEventListener('keydown', (ev) => {
    if (ev.key !== 'Enter' || ev.isComposing) return;
    const text = input.value.trim();
    if (!text) return;
    tasks.unshift({ text, done: false, created: Date.now() });
    input.value = '';
    saveAndRender();
  });
  document.getElementById('btn-toggle-tasks')?.addEventListener('click', () => toggleTasks());
  // In the capture phase, so a covered terminal does not also send the Escape to its shell.
  window.addEventListener('keydown', closeOnEscape, true);
  document.getElementById('tasks-panel')?.addEventListener('transitionend', (ev) => {
    if (ev.target === ev.currentTarget) sendResize();
  });
  render();
}
