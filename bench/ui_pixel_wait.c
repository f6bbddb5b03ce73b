/* Waits on the X display until one point of the screen shows a colour,
 * polling that pixel every 2 ms, and prints the CLOCK_REALTIME time in
 * nanoseconds at which it did. The window's scripts use a point of the
 * monitor card: white once the page is painted without its loading cover
 * (#f4f4f2) over it.
 *   ui_pixel_wait X Y RRGGBB TIMEOUT_SECONDS
 * Exit status 1 when the colour did not show in time. */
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
  unsigned long want = strtoul(argv[3], NULL, 16);
  long long deadline = nowNs() + atoll(argv[4]) * 1000000000LL;
  Display* d = XOpenDisplay(NULL);
  if (d == NULL) {
    fprintf(stderr, "no X display\n");
    return 2;
  }
  Window root = DefaultRootWindow(d);
  struct timespec pause = {0, 2000000};
  while (nowNs() < deadline) {
    XImage* img = XGetImage(d, root, x, y, 1, 1, AllPlanes, ZPixmap);
    if (img != NULL) {
      unsigned long p = XGetPixel(img, 0, 0) & 0xffffff;
      XDestroyImage(img);
      if (p == want) {
        printf("%lld\n", nowNs());
        return 0;
      }
    }
    nanosleep(&pause, NULL);
  }
  return 1;
}
