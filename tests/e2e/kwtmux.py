"""One terminal for the terminal tests: a private tmux server (its own socket,
no configuration file, no inherited $TMUX) with one session whose pane runs
a shell command, read back with capture-pane and driven with send-keys. Every
wait polls the screen until a condition holds; the time limit only stops a
hung run."""
import itertools
import os
import shutil
import subprocess
import time

AVAILABLE = shutil.which("tmux") is not None
SKIP_REASON = "tmux is not installed (tools/deps.sh test)"

# Every terminal gets a server of its own: a server that is still going away
# after kill-server must not meet the next test's new-session.
_serial = itertools.count()


class Terminal:
    def __init__(self, name, env, width=100, height=30):
        self.session = name
        self.socket = "kw%s-%d-%d" % (name, os.getpid(), next(_serial))
        self.env = dict(env)
        self.env.pop("TMUX", None)
        self.width, self.height = width, height

    def run(self, *args):
        """One tmux command on this terminal's server; its standard output."""
        return subprocess.run(["tmux", "-L", self.socket, "-f", "/dev/null", *args],
                              env=self.env, capture_output=True, text=True, check=True).stdout

    def start(self, command, keep_dead_pane=False):
        """Runs `command` (sh -c) in a new detached session of the given size;
        with `keep_dead_pane` the pane stays on screen after the command ended."""
        extra = [";", "set-option", "-g", "remain-on-exit", "on"] if keep_dead_pane else []
        self.run("new-session", "-d", "-x", str(self.width), "-y", str(self.height),
                 "-s", self.session, "sh", "-c", command, *extra)

    def close(self):
        subprocess.run(["tmux", "-L", self.socket, "kill-server"], env=self.env,
                       capture_output=True)

    def screen(self, history=False):
        """The visible screen as text; with `history` the pane's scrollback
        first, then the screen."""
        return self.run("capture-pane", "-p", *(["-S", "-"] if history else []),
                        "-t", self.session)

    def lines(self):
        return self.screen().split("\n")

    def show(self, fmt):
        """A tmux format of the pane (display-message), such as "#{alternate_on}"."""
        return self.run("display-message", "-p", "-t", self.session, fmt)

    def keys(self, *keys):
        """Keys by tmux's names ("Enter", "PPage", "C-c") or plain characters."""
        self.run("send-keys", "-t", self.session, *keys)

    def type(self, text):
        """Text typed literally."""
        self.run("send-keys", "-t", self.session, "-l", text)

    def paste(self, text):
        """Text pasted as the terminal pastes it (bracketed when the program
        asked for it)."""
        self.run("set-buffer", "-b", "kwpaste", text)
        self.run("paste-buffer", "-p", "-b", "kwpaste", "-t", self.session)

    def resize(self, width, height):
        self.run("resize-window", "-t", self.session, "-x", str(width), "-y", str(height))

    def wait(self, check, what, seconds=60, history=False):
        """Polls the screen until check(screen text) holds and returns that
        text; fails the test (through `fail`) with the last screen otherwise."""
        text = ""
        for _ in range(int(seconds * 10)):
            text = self.screen(history)
            if check(text):
                return text
            time.sleep(0.1)
        raise AssertionError("%s not seen; screen:\n%s" % (what, text))

    def wait_for(self, text, what=None, count=1, seconds=60):
        """Waits until `text` shows on the screen at least `count` times."""
        return self.wait(lambda s: s.count(text) >= count, what or repr(text), seconds)
