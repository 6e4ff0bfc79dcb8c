"""Task ids as velmar mcp forms them, for tests that read a task no process created."""

import base64


def task_id(ticker, job_id, created_ms):
    raw = f"{created_ms}:{ticker}:{job_id}".encode()
    return base64.urlsafe_b64encode(raw).decode().rstrip("=")
