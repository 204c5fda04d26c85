#pragma once
// fsync, retried when a signal interrupts it: 0, or -1 with errno set.

namespace romaudit::platform {

int fsync_retrying(int fd);

}  // namespace romaudit::platform
