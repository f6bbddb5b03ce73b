// The Bark push of a stock alert, usable on its own: its address is formed
// by barkPushURL (push/push.h) and sent on the push module's policy.
#pragma once

#include "push/push.h"
