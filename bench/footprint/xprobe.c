// The footprint benchmark's eyes and hands on the virtual display: it types
// with the X test extension and watches the screen's pixels for the marker
// colour (xterm colour 201, #ff00ff) that the benchmark's prompt and key
// toggler paint, in the measured app and in the reference terminals alike.
//
//   xprobe window PID TIMEOUT_MS          waits for PID's top-level window: "WIN X Y W H"
//   xprobe move WIN X Y                   places a window (there is no window manager)
//   xprobe focus WIN
//   xprobe type WIN TEXT                  types TEXT ("\n" is Return, "^t" is Ctrl+T)
//   xprobe startup X Y W H TIMEOUT_MS -- CMD...
//                                         starts CMD, prints "PID MS" once the marker shows
//   xprobe run WIN TIMEOUT_MS TEXT        types TEXT, then Return, and prints the ms from
//                                         Return until the marker has gone and come back
//   xprobe latency KEYS WIN...            KEYS keystrokes per window, the windows taken in
//                                         turn (order reversed every round); one line of
//                                         ms per window
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/XKBlib.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>
#include <unistd.h>

static Display* dpy;
static Window root;

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

static void sleep_ms(double ms) {
  struct timespec ts = {(time_t)(ms / 1000), (long)((ms - (time_t)(ms / 1000) * 1000) * 1e6)};
  nanosleep(&ts, NULL);
}

static int ignore_errors(Display* d, XErrorEvent* e) {
  (void)d;
  (void)e;
  return 0;
}

// --- screen reads -----------------------------------------------------------------

typedef struct {
  XImage* image;
  XShmSegmentInfo shm;
  int x, y, w, h;
} Grab;

// On the heap: the image keeps a pointer to its segment record.
static Grab* grab_open(int x, int y, int w, int h) {
  Grab* g = calloc(1, sizeof *g);
  g->x = x, g->y = y, g->w = w, g->h = h;
  int screen = DefaultScreen(dpy);
  g->image = XShmCreateImage(dpy, DefaultVisual(dpy, screen), DefaultDepth(dpy, screen), ZPixmap, NULL, &g->shm, w, h);
  g->shm.shmid = shmget(IPC_PRIVATE, g->image->bytes_per_line * h, IPC_CREAT | 0600);
  g->shm.shmaddr = g->image->data = shmat(g->shm.shmid, NULL, 0);
  g->shm.readOnly = False;
  XShmAttach(dpy, &g->shm);
  XSync(dpy, False);
  shmctl(g->shm.shmid, IPC_RMID, NULL);
  return g;
}

static void grab_close(Grab* g) {
  XShmDetach(dpy, &g->shm);
  XDestroyImage(g->image);
  shmdt(g->shm.shmaddr);
  free(g);
}

static int is_marker(uint32_t px) {
  unsigned r = (px >> 16) & 0xff, gr = (px >> 8) & 0xff, b = px & 0xff;
  return r >= 0xf0 && gr <= 0x10 && b >= 0xf0;
}

// Marker pixels in the grabbed rectangle; the bounding box of them when asked.
static long count_marker(Grab* g, int* box) {
  if (!XShmGetImage(dpy, root, g->image, g->x, g->y, AllPlanes)) return -1;
  long n = 0;
  int x0 = g->w, y0 = g->h, x1 = -1, y1 = -1;
  for (int y = 0; y < g->h; ++y) {
    const uint32_t* row = (const uint32_t*)(g->image->data + (size_t)y * g->image->bytes_per_line);
    for (int x = 0; x < g->w; ++x) {
      if (!is_marker(row[x])) continue;
      ++n;
      if (box) {
        if (x < x0) x0 = x;
        if (x > x1) x1 = x;
        if (y < y0) y0 = y;
        if (y > y1) y1 = y;
      }
    }
  }
  if (box) box[0] = g->x + x0, box[1] = g->y + y0, box[2] = g->x + x1, box[3] = g->y + y1;
  return n;
}

// A cell of marker background is well over this many pixels; a stray pixel is not.
#define MARKER_PIXELS 40

static int window_rect(Window w, int* x, int* y, int* width, int* height) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(dpy, w, &a)) return 0;
  Window child;
  XTranslateCoordinates(dpy, w, root, 0, 0, x, y, &child);
  *width = a.width, *height = a.height;
  int sw = DisplayWidth(dpy, DefaultScreen(dpy)), sh = DisplayHeight(dpy, DefaultScreen(dpy));
  if (*x < 0) *width += *x, *x = 0;
  if (*y < 0) *height += *y, *y = 0;
  if (*x + *width > sw) *width = sw - *x;
  if (*y + *height > sh) *height = sh - *y;
  return *width > 0 && *height > 0;
}

// --- windows ----------------------------------------------------------------------

static long window_pid(Window w) {
  Atom pid_atom = XInternAtom(dpy, "_NET_WM_PID", False), type;
  int format;
  unsigned long items, after;
  unsigned char* data = NULL;
  long pid = -1;
  if (XGetWindowProperty(dpy, w, pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data) == Success &&
      data && items == 1)
    pid = (long)*(unsigned long*)data;
  if (data) XFree(data);
  return pid;
}

// The largest mapped top-level window of the process.
static Window find_window(long pid) {
  Window r, parent, *kids = NULL;
  unsigned n = 0;
  Window best = 0;
  long best_area = 0;
  if (!XQueryTree(dpy, root, &r, &parent, &kids, &n)) return 0;
  for (unsigned i = 0; i < n; ++i) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy, kids[i], &a) || a.map_state != IsViewable) continue;
    if (window_pid(kids[i]) != pid) continue;
    long area = (long)a.width * a.height;
    if (area > best_area) best = kids[i], best_area = area;
  }
  if (kids) XFree(kids);
  return best;
}

static void focus(Window w) {
  XRaiseWindow(dpy, w);
  XSetInputFocus(dpy, w, RevertToPointerRoot, CurrentTime);
  XSync(dpy, False);
}

// --- keys -------------------------------------------------------------------------

static void press(KeySym sym, int shift, int ctrl) {
  KeyCode code = XKeysymToKeycode(dpy, sym);
  if (!code) return;
  KeyCode shift_code = XKeysymToKeycode(dpy, XK_Shift_L), ctrl_code = XKeysymToKeycode(dpy, XK_Control_L);
  if (!shift && XkbKeycodeToKeysym(dpy, code, 0, 0) != sym && XkbKeycodeToKeysym(dpy, code, 0, 1) == sym) shift = 1;
  if (ctrl) XTestFakeKeyEvent(dpy, ctrl_code, True, CurrentTime);
  if (shift) XTestFakeKeyEvent(dpy, shift_code, True, CurrentTime);
  XTestFakeKeyEvent(dpy, code, True, CurrentTime);
  XTestFakeKeyEvent(dpy, code, False, CurrentTime);
  if (shift) XTestFakeKeyEvent(dpy, shift_code, False, CurrentTime);
  if (ctrl) XTestFakeKeyEvent(dpy, ctrl_code, False, CurrentTime);
  XFlush(dpy);
}

static KeySym sym_of(char c) {
  switch (c) {
    case '\n': return XK_Return;
    case ' ': return XK_space;
    case '~': return XK_asciitilde;
    case '/': return XK_slash;
    case '.': return XK_period;
    case ';': return XK_semicolon;
    case '-': return XK_minus;
    case '_': return XK_underscore;
    case '\'': return XK_apostrophe;
    case '"': return XK_quotedbl;
    case '$': return XK_dollar;
    case '>': return XK_greater;
    case '<': return XK_less;
    case '&': return XK_ampersand;
    case '|': return XK_bar;
    case '=': return XK_equal;
    default: return (KeySym)(unsigned char)c;  // Latin-1 keysyms are the characters
  }
}

static void type_text(const char* text) {
  for (const char* p = text; *p; ++p) {
    if (p[0] == '^' && p[1]) {
      press(sym_of(p[1]), 0, 1);
      ++p;
    } else if (p[0] == '\\' && p[1] == 'n') {
      press(XK_Return, 0, 0);
      ++p;
    } else {
      press(sym_of(*p), 0, 0);
    }
    XSync(dpy, False);
    sleep_ms(2);
  }
}

// --- commands ---------------------------------------------------------------------

static int cmd_startup(int x, int y, int w, int h, double timeout, char** argv) {
  Grab* g = grab_open(x, y, w, h);
  double t0 = now_ms();
  pid_t pid = fork();
  if (pid == 0) {
    // The program must not hold the caller's pipes open after this probe ends.
    int null = open("/dev/null", O_RDWR);
    dup2(null, 0), dup2(null, 1), dup2(null, 2);
    setsid();
    execvp(argv[0], argv);
    _exit(127);
  }
  while (now_ms() - t0 < timeout) {
    if (count_marker(g, NULL) >= MARKER_PIXELS) {
      printf("%d %.1f\n", pid, now_ms() - t0);
      return 0;
    }
    sleep_ms(2);
  }
  printf("%d timeout\n", pid);
  return 1;
}

static int wait_marker(Grab* g, int present, double t0, double timeout) {
  while (now_ms() - t0 < timeout) {
    long n = count_marker(g, NULL);
    if ((n >= MARKER_PIXELS) == present) return 1;
    sleep_ms(0.5);
  }
  return 0;
}

static int cmd_run(Window w, double timeout, const char* text) {
  int x, y, width, height;
  if (!window_rect(w, &x, &y, &width, &height)) return 2;
  focus(w);
  sleep_ms(50);
  type_text(text);
  Grab* g = grab_open(x, y, width, height);
  double t0 = now_ms();
  press(XK_Return, 0, 0);
  if (!wait_marker(g, 0, t0, timeout) || !wait_marker(g, 1, t0, timeout)) {
    printf("timeout\n");
    return 1;
  }
  printf("%.1f\n", now_ms() - t0);
  grab_close(g);
  return 0;
}

typedef struct {
  Window win;
  Grab* probe;  // a few pixels inside the toggled cells
  int on;
  double* ms;
} Target;

// The toggler paints its cells on the first key; where they appear is what the
// later keys watch.
static int calibrate(Target* t) {
  int x, y, w, h, box[4];
  if (!window_rect(t->win, &x, &y, &w, &h)) return 0;
  Grab* whole = grab_open(x, y, w, h);
  focus(t->win);
  sleep_ms(100);
  long before = count_marker(whole, NULL);
  press(XK_a, 0, 0);
  double t0 = now_ms();
  int found = 0;
  while (now_ms() - t0 < 10000) {
    if (count_marker(whole, box) >= before + MARKER_PIXELS) {
      found = 1;
      break;
    }
    sleep_ms(5);
  }
  grab_close(whole);
  if (!found) return 0;
  int cx = (box[0] + box[2]) / 2, cy = (box[1] + box[3]) / 2;
  t->probe = grab_open(cx - 4, cy - 2, 8, 4);
  t->on = 1;
  sleep_ms(100);
  return 1;
}

static long probe_count(Target* t) { return count_marker(t->probe, NULL); }

static int cmd_latency(int keys, int n, Window* wins) {
  Target* targets = calloc(n, sizeof *targets);
  for (int i = 0; i < n; ++i) {
    targets[i].win = wins[i];
    targets[i].ms = calloc(keys, sizeof(double));
    if (!calibrate(&targets[i])) {
      fprintf(stderr, "xprobe: window %lu shows no toggled cells\n", wins[i]);
      return 1;
    }
  }
  const KeySym letters[] = {XK_a, XK_s, XK_d, XK_f, XK_j, XK_k, XK_l};
  for (int k = 0; k < keys; ++k) {
    for (int j = 0; j < n; ++j) {
      Target* t = &targets[k % 2 ? n - 1 - j : j];
      focus(t->win);
      // Focus changes repaint; the key comes once the window is quiet again.
      sleep_ms(40);
      int want = !t->on;
      double t0 = now_ms();
      press(letters[k % 7], 0, 0);
      double took = -1;
      while (now_ms() - t0 < 3000) {
        if ((probe_count(t) >= 16) == want) {
          took = now_ms() - t0;
          break;
        }
        sleep_ms(0.1);
      }
      t->on = want;
      t->ms[k] = took;
      if (took < 0) {
        // Out of step: read which state the cells are in now.
        sleep_ms(200);
        t->on = probe_count(t) >= 16;
      }
    }
  }
  for (int i = 0; i < n; ++i) {
    for (int k = 0; k < keys; ++k) printf("%s%.2f", k ? " " : "", targets[i].ms[k]);
    printf("\n");
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: xprobe window|move|focus|type|startup|run|latency ...\n");
    return 2;
  }
  dpy = XOpenDisplay(NULL);
  if (!dpy) {
    fprintf(stderr, "xprobe: cannot open the display\n");
    return 2;
  }
  XSetErrorHandler(ignore_errors);
  root = DefaultRootWindow(dpy);
  int ev, err, major, minor;
  if (!XTestQueryExtension(dpy, &ev, &err, &major, &minor) || !XShmQueryExtension(dpy)) {
    fprintf(stderr, "xprobe: the display lacks XTEST or MIT-SHM\n");
    return 2;
  }
  const char* cmd = argv[1];
  if (!strcmp(cmd, "window") && argc == 4) {
    long pid = atol(argv[2]);
    double t0 = now_ms(), timeout = atof(argv[3]);
    while (now_ms() - t0 < timeout) {
      Window w = find_window(pid);
      int x, y, width, height;
      if (w && window_rect(w, &x, &y, &width, &height)) {
        printf("%lu %d %d %d %d\n", w, x, y, width, height);
        return 0;
      }
      sleep_ms(20);
    }
    fprintf(stderr, "xprobe: no window of process %ld\n", pid);
    return 1;
  }
  if (!strcmp(cmd, "move") && argc == 5) {
    XMoveWindow(dpy, strtoul(argv[2], NULL, 0), atoi(argv[3]), atoi(argv[4]));
    XSync(dpy, False);
    return 0;
  }
  if (!strcmp(cmd, "focus") && argc == 3) {
    focus(strtoul(argv[2], NULL, 0));
    return 0;
  }
  if (!strcmp(cmd, "type") && argc == 4) {
    focus(strtoul(argv[2], NULL, 0));
    sleep_ms(30);
    type_text(argv[3]);
    return 0;
  }
  if (!strcmp(cmd, "startup") && argc >= 9 && !strcmp(argv[7], "--"))
    return cmd_startup(atoi(argv[2]), atoi(argv[3]), atoi(argv[4]), atoi(argv[5]), atof(argv[6]), argv + 8);
  if (!strcmp(cmd, "run") && argc == 5) return cmd_run(strtoul(argv[2], NULL, 0), atof(argv[3]), argv[4]);
  if (!strcmp(cmd, "latency") && argc >= 4) {
    int n = argc - 3;
    Window* wins = calloc(n, sizeof(Window));
    for (int i = 0; i < n; ++i) wins[i] = strtoul(argv[3 + i], NULL, 0);
    return cmd_latency(atoi(argv[2]), n, wins);
  }
  fprintf(stderr, "xprobe: bad arguments\n");
  return 2;
}
