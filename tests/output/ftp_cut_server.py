#!/usr/bin/env python3
# An FTP server for the upload tests that cuts data connections: the first
# upload of each named file is cut after CUT bytes, as a server does whose
# disk fills or whose link drops: what arrived is kept, the data connection
# is closed and the command answered "426". Every command received is
# appended to LOG, so a test can tell what reached the server.
#   ftp_cut_server.py PORT ROOT USER PASSWORD CUT NAME[,NAME...] LOG
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import DTPHandler, FTPHandler
from pyftpdlib.servers import FTPServer

port, root, user, password = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
cut_after, names, log_path = int(sys.argv[5]), set(sys.argv[6].split(",")), sys.argv[7]
cut_done = set()


class CuttingDTP(DTPHandler):
    def handle_read(self):
        name = os.path.basename(getattr(self.file_obj, "name", "") or "")
        if self.receive and name in names and name not in cut_done and self.tot_bytes_received >= cut_after:
            cut_done.add(name)
            self._resp = ("426 Connection closed; transfer aborted.", lambda *a, **k: None)
            self.close()
            return
        DTPHandler.handle_read(self)

    # The base class names its read handler twice; the loop calls this one.
    handle_read_event = handle_read


class LoggingHandler(FTPHandler):
    dtp_handler = CuttingDTP

    def pre_process_command(self, line, cmd, arg):
        with open(log_path, "a") as f:
            f.write(line + "\n")
        return FTPHandler.pre_process_command(self, line, cmd, arg)


authorizer = DummyAuthorizer()
authorizer.add_user(user, password, root, perm="elradfmwMT")
LoggingHandler.authorizer = authorizer
server = FTPServer(("127.0.0.1", port), LoggingHandler)
server.serve_forever()
