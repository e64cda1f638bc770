// The logind inhibitor lock over the system bus (org.freedesktop.login1
// Manager.Inhibit). libdbus is the bus library the window system brings
// along anyway. The connection is private and closed right after the call:
// the lock is the descriptor logind returns, and it lasts until that is
// closed.
#include "platform/KeepAwakeSystem.h"

#include <dbus/dbus.h>

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace {

// logind answers within milliseconds; a bus that takes longer is not waited
// for at the start of an update (this wait dispatches no window messages).
constexpr int kReplyLimitMs = 2000;

void ReportNoHold(const DBusError& error)
{
    // The error's name is checked by libdbus to be a bus name (no control
    // characters); its message is text from another process and stays out.
    std::fprintf(stderr, "nvupdate: cannot keep this computer awake during the update (%s)\n",
                 dbus_error_is_set(&error) && error.name ? error.name : "no answer");
}

}  // namespace

bool NvSystemHoldBegin(const std::string& why, intptr_t* handle)
{
    *handle = -1;
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* bus = dbus_bus_get_private(DBUS_BUS_SYSTEM, &error);
    if (!bus) {
        ReportNoHold(error);
        dbus_error_free(&error);
        return false;
    }
    // A bus that goes away must not end this program.
    dbus_connection_set_exit_on_disconnect(bus, FALSE);

    int descriptor = -1;
    DBusMessage* call = dbus_message_new_method_call("org.freedesktop.login1", "/org/freedesktop/login1",
                                                     "org.freedesktop.login1.Manager", "Inhibit");
    const char* what = "sleep:shutdown:idle";
    const char* who = "NVUPDATE";
    // libdbus refuses text that is not UTF-8; the caller's reason is.
    const char* reason = dbus_validate_utf8(why.c_str(), nullptr) ? why.c_str() : "Updating";
    const char* mode = "block";
    if (call && dbus_message_append_args(call, DBUS_TYPE_STRING, &what, DBUS_TYPE_STRING, &who, DBUS_TYPE_STRING,
                                         &reason, DBUS_TYPE_STRING, &mode, DBUS_TYPE_INVALID)) {
        DBusMessage* reply = dbus_connection_send_with_reply_and_block(bus, call, kReplyLimitMs, &error);
        if (reply) {
            if (!dbus_message_get_args(reply, &error, DBUS_TYPE_UNIX_FD, &descriptor, DBUS_TYPE_INVALID))
                descriptor = -1;
            dbus_message_unref(reply);
        }
    }
    if (call)
        dbus_message_unref(call);
    dbus_connection_close(bus);
    dbus_connection_unref(bus);

    if (descriptor < 0) {
        ReportNoHold(error);
        dbus_error_free(&error);
        return false;
    }
    dbus_error_free(&error);
    // Programs this one starts must not carry the lock with them.
    ::fcntl(descriptor, F_SETFD, FD_CLOEXEC);
    *handle = descriptor;
    return true;
}

void NvSystemHoldEnd(intptr_t handle)
{
    if (handle >= 0)
        ::close(static_cast<int>(handle));
}
