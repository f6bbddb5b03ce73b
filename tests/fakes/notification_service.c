/* A freedesktop notification service for tests of the real window: owns
 * org.freedesktop.Notifications on the session bus, writes one line per
 * Notify call to a file, and, like a user pressing it, invokes the action
 * "bag" of every notification that offers one, half a second later.
 *   notification_service RECORD-FILE
 * A line: app_icon, summary, body, urgency, desktop-entry, expire timeout and
 * the actions joined by "|", separated by tabs. "ready" goes to standard
 * output once the name is owned. */
#include <gio/gio.h>
#include <stdio.h>

/* GDBus checks a call's arguments against these signatures before on_call runs, so the format
   strings there rely on this text and must change together with it. */
static const char *introspection =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
    "<arg type='u' direction='out'/></method>"
    "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
    "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
    "<signal name='ActionInvoked'><arg type='u'/><arg type='s'/></signal>"
    "<signal name='NotificationClosed'><arg type='u'/><arg type='u'/></signal>"
    "</interface></node>";

static const char *record_path;
/* Raised before each use, so the first notification gets id 1; the protocol does not allow 0. */
static guint32 last_id;

/* What the delayed press still needs once on_call has returned. on_call allocates it and press_bag
   frees it. */
struct press {
  GDBusConnection *bus;
  guint32 id;
};

/* Timer callback. The signal has no destination, so it is broadcast to every subscriber on the
   bus; returning G_SOURCE_REMOVE makes the timer fire once, which matters because p is freed here. */
static gboolean press_bag(gpointer data) {
  struct press *p = data;
  g_dbus_connection_emit_signal(p->bus, NULL, "/org/freedesktop/Notifications",
                                "org.freedesktop.Notifications", "ActionInvoked",
                                g_variant_new("(us)", p->id, "bag"), NULL);
  g_free(p);
  return G_SOURCE_REMOVE;
}

/* Runs on the main loop's thread, as do the timers, so last_id and the record file need no lock.
   Each branch answers the invocation exactly once. */
static void on_call(GDBusConnection *bus, const gchar *sender, const gchar *path,
                    const gchar *iface, const gchar *method, GVariant *params,
                    GDBusMethodInvocation *call, gpointer data) {
  (void)sender, (void)path, (void)iface, (void)data;
  if (g_strcmp0(method, "GetCapabilities") == 0) {
    const gchar *caps[] = {"body", "actions", NULL};
    g_dbus_method_invocation_return_value(call, g_variant_new("(^as)", caps));
  } else if (g_strcmp0(method, "GetServerInformation") == 0) {
    g_dbus_method_invocation_return_value(call, g_variant_new("(ssss)", "test", "test", "1", "1.2"));
  } else if (g_strcmp0(method, "Notify") == 0) {
    const gchar *app, *icon, *summary, *body, *entry = "", *action;
    guint32 replaces;
    GVariantIter *actions;
    GVariant *hints;
    gint32 expire;
    /* A failed lookup leaves its variable untouched, so 255 in the record means the urgency hint
       was absent or not a byte; an absent desktop-entry is written as an empty field. */
    guchar urgency = 255;
    gboolean has_bag = FALSE;
    /* The strings are borrowed from params, which may go with the invocation once it is answered,
       so they are used before the reply. The actions iterator and hints are owned here and
       released below; entry points into hints, so hints must outlive the fprintf. */
    g_variant_get(params, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body,
                  &actions, &hints, &expire);
    g_variant_lookup(hints, "urgency", "y", &urgency);
    g_variant_lookup(hints, "desktop-entry", "&s", &entry);
    GString *joined = g_string_new("");
    /* The list alternates action keys and labels, and both are recorded: "bag", "Open" becomes
       "bag|Open". */
    while (g_variant_iter_loop(actions, "&s", &action)) {
      if (joined->len > 0) g_string_append_c(joined, '|');
      g_string_append(joined, action);
      if (g_strcmp0(action, "bag") == 0) has_bag = TRUE;
    }
    /* Opened and closed for each call, so the line has left the stdio buffer before the caller
       gets its reply. */
    FILE *f = fopen(record_path, "a");
    if (f != NULL) {
      fprintf(f, "%s\t%s\t%s\t%u\t%s\t%d\t%s\n", icon, summary, body, urgency, entry, expire,
              joined->str);
      fclose(f);
    }
    g_string_free(joined, TRUE);
    g_variant_iter_free(actions);
    g_variant_unref(hints);
    /* The replaces argument is not consulted: a replacement also gets a new id. */
    guint32 id = ++last_id;
    g_dbus_method_invocation_return_value(call, g_variant_new("(u)", id));
    if (has_bag) {
      struct press *p = g_new0(struct press, 1);
      p->bus = bus;
      p->id = id;
      /* The delay lets the client receive the id in the reply before a signal refers to it. */
      g_timeout_add(500, press_bag, p);
    }
  } else {
    /* Of the declared methods only CloseNotification gets here; its reply is empty and no
       NotificationClosed signal follows. */
    g_dbus_method_invocation_return_value(call, NULL);
  }
}

static void on_name(GDBusConnection *bus, const gchar *name, gpointer data) {
  (void)bus, (void)name, (void)data;
  printf("ready\n");
  /* Standard output is fully buffered when it is a pipe, so without the flush a waiting test would
     not see the line. */
  fflush(stdout);
}

/* GDBus calls this before it requests the name, so the object is already exported when on_name
   announces "ready". */
static void on_bus(GDBusConnection *bus, const gchar *name, gpointer data) {
  (void)name, (void)data;
  static const GDBusInterfaceVTable vtable = {on_call, NULL, NULL, {0}};
  GDBusNodeInfo *node = g_dbus_node_info_new_for_xml(introspection, NULL);
  g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", node->interfaces[0],
                                    &vtable, NULL, NULL, NULL);
  g_dbus_node_info_unref(node);
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: notification_service RECORD-FILE\n");
    return 2;
  }
  record_path = argv[1];
  /* Without the do-not-queue flag the request waits behind a present owner, and "ready" is held
     back until the name is really obtained. */
  g_bus_own_name(G_BUS_TYPE_SESSION, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE,
                 on_bus, on_name, NULL, NULL, NULL);
  /* Nothing quits this loop; the process serves until it is ended from outside. */
  g_main_loop_run(g_main_loop_new(NULL, FALSE));
  return 0;
}
