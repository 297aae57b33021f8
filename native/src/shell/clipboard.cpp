/*
 * Fetches the clipboard's image for a thread other than the toolkit's. The reader posts a request
 * to the main thread and sleeps on a condition variable; the toolkit's callback converts the
 * pixbuf to packed RGBA, stores it and wakes the reader. Both sides share the result through
 * shared pointers, so an answer that comes after the reader gave up still has a place to land.
 */
#include "clipboard.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include <gtk/gtk.h>

namespace orvex {

namespace {

// Long enough for a slow clipboard owner, short enough that a hung one does
// not hold the command thread for good.
constexpr auto kClipboardWait = std::chrono::seconds(10);

struct PendingImage {
  std::mutex mutex;
  std::condition_variable done_signal;
  bool done = false;
  std::optional<ClipboardImage> image;
};

// Copies row by row because a pixbuf may pad its rows: two RGB pixels fill 6 bytes of a stride of
// 8, and become 8 bytes of RGBA with alpha 255. Other layouts give nothing.
std::optional<ClipboardImage> tight_rgba(GdkPixbuf* pixbuf) {
  if (!pixbuf || gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB ||
      gdk_pixbuf_get_bits_per_sample(pixbuf) != 8)
    return std::nullopt;
  int width = gdk_pixbuf_get_width(pixbuf);
  int height = gdk_pixbuf_get_height(pixbuf);
  int channels = gdk_pixbuf_get_n_channels(pixbuf);
  bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  if (width < 0 || height < 0 || channels != (alpha ? 4 : 3)) return std::nullopt;
  size_t stride = size_t(gdk_pixbuf_get_rowstride(pixbuf));
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  ClipboardImage image{uint32_t(width), uint32_t(height), {}};
  image.rgba.resize(size_t(width) * size_t(height) * 4);
  uint8_t* out = image.rgba.data();
  for (int y = 0; y < height; ++y) {
    const guchar* row = pixels + size_t(y) * stride;
    for (int x = 0; x < width; ++x) {
      const guchar* pixel = row + size_t(x) * size_t(channels);
      *out++ = pixel[0];
      *out++ = pixel[1];
      *out++ = pixel[2];
      *out++ = alpha ? pixel[3] : 0xff;
    }
  }
  return image;
}

void on_image_received(GtkClipboard*, GdkPixbuf* pixbuf, gpointer data) {
  auto* pending = static_cast<std::shared_ptr<PendingImage>*>(data);
  auto image = tight_rgba(pixbuf);
  {
    std::lock_guard<std::mutex> lock((*pending)->mutex);
    (*pending)->image = std::move(image);
    (*pending)->done = true;
  }
  (*pending)->done_signal.notify_all();
  // Frees only the heap-held shared pointer made for this callback; the state itself goes with its
  // last holder.
  delete pending;
}

}  // namespace

std::optional<ClipboardImage> read_clipboard_image(const std::function<void(std::function<void()>)>& run_on_main) {
  if (!run_on_main) return std::nullopt;
  auto pending = std::make_shared<PendingImage>();
  run_on_main([pending] {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    // Asynchronous, so the toolkit's thread never blocks on another program;
    // the callback gets no pixbuf when the clipboard holds no image.
    gtk_clipboard_request_image(clipboard, on_image_received, new std::shared_ptr<PendingImage>(pending));
  });
  std::unique_lock<std::mutex> lock(pending->mutex);
  // The predicate covers an answer that arrived before the wait began, as well as spurious
  // wake-ups.
  if (!pending->done_signal.wait_for(lock, kClipboardWait, [&] { return pending->done; })) return std::nullopt;
  return std::move(pending->image);
}

}  // namespace orvex
