#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-or-later
# Runs a test with a /dev/shm and an IPC namespace of its own, where the
# system allows it (as root, or in a user namespace), else as it is.
#
# JACK keeps in /dev/shm the registry of its servers, one for the whole
# machine with room for 8 (a server killed with SIGKILL keeps its entry for
# good), and the sockets through which a server reaches its clients, named
# by the client name alone: two clients called "src" that open at the same
# moment on two servers take each other's socket. Tests that run side by
# side, or beside anyone else's, keep apart this way.
if unshare --mount --ipc --propagation private true 2> /dev/null; then
    exec unshare --mount --ipc --propagation private \
        sh -c 'mount -t tmpfs -o mode=1777 tmpfs /dev/shm && exec "$@"' isolated "$@"
fi
if unshare --user --map-root-user --mount --ipc --propagation private true 2> /dev/null; then
    exec unshare --user --map-root-user --mount --ipc --propagation private \
        sh -c 'mount -t tmpfs -o mode=1777 tmpfs /dev/shm && exec "$@"' isolated "$@"
fi
exec "$@"
