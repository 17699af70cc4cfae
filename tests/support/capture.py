"""The recorded game session under the test fixtures."""

import os
import struct

CAPTURE = os.path.join(os.environ.get("VX_FIXTURES", os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "fixtures")), "captures",
    "backup-session.dgrams")


def capture_records():
    """(from_client, datagram) of every record of the recorded session, in arrival order."""
    with open(CAPTURE, "rb") as f:
        data = f.read()
    records, at = [], 0
    while at < len(data):
        length = struct.unpack_from("<H", data, at + 1)[0]
        records.append((data[at:at + 1] == b"C", data[at + 3:at + 3 + length]))
        at += 3 + length
    return records
