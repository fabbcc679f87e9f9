/*
 * Starts the asynchronous read over the session bus and returns without waiting for its result.
 */
#include "app/bindings/reduced_motion_binding.h"

#include "platform/async/fire_and_forget.h"
#include "platform/motion/reduced_motion.h"

void startReducedMotionRead() { fireAndForget("reducedMotion.read", loadReducedMotion(QDBusConnection::sessionBus())); }
