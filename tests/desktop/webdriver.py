"""A small WebDriver client over raw HTTP (W3C protocol), enough to drive the
Tabulix page in WebKitWebDriver: sessions, elements, clicks, keys, scripts,
window size. Every request carries a timeout, so no call can hang the suite."""

import json
import time
import urllib.error
import urllib.request

ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf"


class WebDriverError(Exception):
    def __init__(self, status, error, message):
        super().__init__(f"WebDriver {status} {error}: {message}")
        self.error = error


class Element:
    def __init__(self, session, ref, css=""):
        self.session = session
        self.ref = ref
        self.css = css

    def _path(self, tail=""):
        return f"/element/{self.ref}{tail}"

    def click(self):
        self.session.post(self._path("/click"), {})

    def send_keys(self, text):
        self.session.post(self._path("/value"), {"text": text})

    @property
    def text(self):
        return self.session.get(self._path("/text"))

    def attribute(self, name):
        return self.session.get(self._path(f"/attribute/{name}"))

    def prop(self, name):
        return self.session.get(self._path(f"/property/{name}"))

    def displayed(self):
        return self.session.get(self._path("/displayed"))

    def enabled(self):
        return self.session.get(self._path("/enabled"))

    def __repr__(self):
        return f"<element {self.css or self.ref}>"


class Session:
    """One WebDriver session; `base` is the driver's URL."""

    def __init__(self, base, session_id, capabilities):
        self.base = base
        self.id = session_id
        self.capabilities = capabilities

    # -- transport -------------------------------------------------------
    @staticmethod
    def request(base, method, path, body=None, timeout=30.0):
        data = None if body is None else json.dumps(body).encode("utf-8")
        req = urllib.request.Request(base + path, data=data, method=method)
        req.add_header("Content-Type", "application/json; charset=utf-8")
        try:
            with urllib.request.urlopen(req, timeout=timeout) as resp:
                payload = json.loads(resp.read().decode("utf-8") or "{}")
        except urllib.error.HTTPError as failure:
            text = failure.read().decode("utf-8", "replace")
            try:
                value = json.loads(text).get("value", {})
            except ValueError:
                value = {"error": "unknown error", "message": text}
            raise WebDriverError(failure.code, value.get("error"), value.get("message")) from None
        return payload.get("value")

    def _call(self, method, path, body=None, timeout=30.0):
        return Session.request(self.base, method, f"/session/{self.id}{path}", body, timeout)

    def get(self, path, timeout=30.0):
        return self._call("GET", path, None, timeout)

    def post(self, path, body, timeout=30.0):
        return self._call("POST", path, body, timeout)

    @classmethod
    def create(cls, base, binary, args, timeout=30.0):
        caps = {
            "capabilities": {
                "alwaysMatch": {
                    "webkitgtk:browserOptions": {"binary": binary, "args": list(args)},
                }
            }
        }
        value = Session.request(base, "POST", "/session", caps, timeout)
        return cls(base, value["sessionId"], value.get("capabilities", {}))

    def delete(self, timeout=10.0):
        Session.request(self.base, "DELETE", f"/session/{self.id}", None, timeout)

    # -- page ------------------------------------------------------------
    def set_timeouts(self, script_ms=60000, implicit_ms=0):
        self.post("/timeouts", {"script": script_ms, "implicit": implicit_ms, "pageLoad": 30000})

    def execute(self, script, *args, timeout=30.0):
        return self._unwrap(self.post("/execute/sync", {"script": script, "args": list(args)}, timeout))

    def execute_async(self, script, *args, timeout=70.0):
        return self._unwrap(self.post("/execute/async", {"script": script, "args": list(args)}, timeout))

    def _unwrap(self, value):
        if isinstance(value, dict) and ELEMENT_KEY in value:
            return Element(self, value[ELEMENT_KEY])
        if isinstance(value, list):
            return [self._unwrap(v) for v in value]
        return value

    def find(self, css):
        value = self.post("/element", {"using": "css selector", "value": css})
        return Element(self, value[ELEMENT_KEY], css)

    def find_all(self, css):
        values = self.post("/elements", {"using": "css selector", "value": css})
        return [Element(self, v[ELEMENT_KEY], css) for v in values]

    def screenshot_png(self):
        import base64

        return base64.b64decode(self.get("/screenshot"))

    def window_rect(self):
        return self.get("/window/rect")

    def title(self):
        return self.get("/title")


def wait_until(predicate, timeout, what, interval=0.05):
    """Polls `predicate` until it returns a true value, for at most `timeout`
    seconds; the value is returned, or AssertionError names what never came."""
    deadline = time.monotonic() + timeout
    last_error = None
    while True:
        try:
            value = predicate()
            if value:
                return value
        except WebDriverError as failure:
            last_error = failure
        if time.monotonic() >= deadline:
            detail = f" (last error: {last_error})" if last_error else ""
            raise AssertionError(f"timed out after {timeout:g} s waiting for {what}{detail}")
        time.sleep(interval)
