/* Waits on the X display for the window's loading cover to come and go at one
 * point of the screen, polling that pixel every 2 ms, and prints the
 * CLOCK_REALTIME time in nanoseconds at which the cover's colour gave way.
 *   ui_pixel_wait X Y RRGGBB TIMEOUT_SECONDS
 * Exit status 1 when the cover did not come and go in time. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static long long nowNs(void) {
  struct timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: %s X Y RRGGBB TIMEOUT_SECONDS\n", argv[0]);
    return 2;
  }
  int x = atoi(argv[1]), y = atoi(argv[2]);
  unsigned long cover = strtoul(argv[3], NULL, 16);
  long long deadline = nowNs() + atoll(argv[4]) * 1000000000LL;
  Display* d = XOpenDisplay(NULL);
  if (d == NULL) {
    fprintf(stderr, "no X display\n");
    return 2;
  }
  Window root = DefaultRootWindow(d);
  int seen = 0;
  struct timespec pause = {0, 2000000};
  while (nowNs() < deadline) {
    XImage* img = XGetImage(d, root, x, y, 1, 1, AllPlanes, ZPixmap);
    if (img != NULL) {
      unsigned long p = XGetPixel(img, 0, 0) & 0xffffff;
      XDestroyImage(img);
      if (!seen && p == cover) seen = 1;
      if (seen && p != cover) {
        printf("%lld\n", nowNs());
        return 0;
      }
    }
    nanosleep(&pause, NULL);
  }
  return 1;
}
