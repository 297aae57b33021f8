// Ends the server when the process that started it is gone, so a server that
// became ready too late, or whose host crashed, is never left running.

export function isProcessRunning(pid) {
  try {
    process.kill(pid, 0);
    return true;
  } catch (err) {
    return err.code === 'EPERM';
  }
}

export function watchParent(pid, onGone, intervalMs = 500) {
  if (!pid) return () => {};
  if (!isProcessRunning(pid)) {
    onGone();
    return () => {};
  }
  const timer = setInterval(() => {
    if (!isProcessRunning(pid)) {
      clearInterval(timer);
      onGone();
    }
  }, intervalMs);
  timer.unref();
  return () => clearInterval(timer);
}
