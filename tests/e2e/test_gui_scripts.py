"""The live window in every script, against the test data centre: a line of
mixed scripts typed through the input method reaches the server as the exact
UTF-8 bytes; received Cyrillic and CJK messages are drawn with real glyphs
(each letter its own shape, not a row of identical missing-glyph boxes); a
message in a chat that is not open raises a desktop notification on a
private session bus (dbus-daemon, with dbus-monitor watching the Notify
call) with the sender and the first line of the text, controls removed."""
import os
import re
import shutil
import subprocess
import time
import unittest

import kwlive
import kwx11

MIXED = "Привет мир ✓ 世界 ünï — ok"


class LiveScripts(kwlive.LiveCase):
    PREFIX = "live-scripts"

    def input_point(self):
        return 400, kwlive.HEIGHT - self.lh - 6 - (self.lh + 14) // 2

    def glyphs(self, shot, run):
        """The bright pixels of a bubble's text line, relative to its corner."""
        top = run[0] + 6 + self.lh + self.lh // 2
        left = kwlive.SIDEBAR + 20
        return frozenset((x - left, y - top)
                         for y in range(top, top + self.lh)
                         for x in range(left, left + 16 * self.lh)
                         if min(shot.pixel(x, y)) >= 160)

    def test_typed_line_arrives_byte_exact(self):
        self.log_in_demo()
        self.start_live()
        self.wait_chat_list()
        self.click(*self.input_point())
        # xdotool maps a spare key to each character in turn: slowly enough
        # that every key press is read before its key is mapped again
        self.x.xdotool("type", "--window", str(self.window), "--delay", "120", MIXED)
        self.key("Return")
        deadline = time.monotonic() + 40
        while True:
            sent = [r["args"].get("message") for r in
                    self.dc.requests(method="messages.sendMessage")]
            if sent:
                break
            if time.monotonic() > deadline:
                path = self.x.shot().save(self.PREFIX + "-typed")
                self.fail("nothing was sent (screenshot %s)" % path)
            time.sleep(0.25)
        self.assertEqual(sent[-1].encode("utf-8"), MIXED.encode("utf-8"))
        texts = [m.get("text") for m in self.dc.history("me", "bob")]
        self.assertIn(MIXED, texts)
        self.close()

    def sent_messages(self):
        return [r["args"].get("message") for r in self.dc.requests(method="messages.sendMessage")]

    def wait_sent(self, count, name):
        deadline = time.monotonic() + 40
        while len(self.sent_messages()) < count:
            if time.monotonic() > deadline:
                path = self.x.shot().save(self.PREFIX + "-" + name)
                self.fail("%s was not sent (screenshot %s)" % (name, path))
            time.sleep(0.25)
        return self.sent_messages()[count - 1]

    def xclip_in(self, selection, text):
        """xclip takes the selection and stays to serve it (until another owner)."""
        proc = subprocess.Popen(["xclip", "-selection", selection, "-i"], stdin=subprocess.PIPE,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                env=self.x.env(os.environ), text=True)
        proc.communicate(text, timeout=20)

    def xclip_out(self):
        return subprocess.run(["xclip", "-selection", "clipboard", "-o"],
                              env=self.x.env(os.environ), capture_output=True, text=True,
                              timeout=20)

    @unittest.skipIf(shutil.which("xclip") is None, "needs xclip")
    def test_paste_keeps_lines_and_copy_text_serves_the_clipboard(self):
        self.log_in_demo()
        self.start_live()
        self.wait_chat_list()
        sent = len(self.sent_messages())
        # Ctrl+V: the clipboard's text, line breaks kept, is one message.
        pasted = "first line\nвторая строка 世界\nthird"
        self.xclip_in("clipboard", pasted)
        self.click(*self.input_point())
        self.key("ctrl+v")
        time.sleep(0.5)
        self.key("Return")
        self.assertEqual(self.wait_sent(sent + 1, "paste"), pasted)
        # The middle button pastes the primary selection.
        self.xclip_in("primary", "primary ünï")
        self.click(*self.input_point(), button=2)
        time.sleep(0.5)
        self.key("Return")
        self.assertEqual(self.wait_sent(sent + 2, "primary"), "primary ünï")
        # "Copy text" (the last item of an own message's menu) puts the text on
        # the clipboard, served by the window.
        shot = self.shot_until("sent bubbles", lambda s: self.outgoing_runs(s))
        top, bottom = self.outgoing_runs(shot)[-1]
        mx, my = 600, (top + bottom) // 2
        self.click(mx, my, 3)
        time.sleep(0.5)
        items, item_h = 4, self.lh + 4
        menu_y = min(my, kwlive.HEIGHT - (items * item_h + 4))
        self.click(mx + 30, menu_y + 2 + 3 * item_h + item_h // 2)
        deadline = time.monotonic() + 20
        while True:
            out = self.xclip_out()
            if out.returncode == 0 and out.stdout == "primary ünï":
                break
            if time.monotonic() > deadline:
                path = self.x.shot().save(self.PREFIX + "-copy")
                self.fail("the clipboard holds %r (screenshot %s)" % (out.stdout, path))
            time.sleep(0.25)
        self.close()

    def test_photo_message_shows_its_colour(self):
        import world  # tools/testdc: the colour the data centre paints a photo with
        photos = [m for m in self.dc.history("me", "bob") if m.get("media") == "photo"]
        self.assertTrue(photos)
        m = photos[0]
        colour = world.colour_of(world._hash64("mphoto", m["id"], m["date"]))
        self.log_in_demo()
        self.start_live()
        self.wait_chat_list()
        pane = (kwlive.SIDEBAR + 12, 3 * self.lh + 14, 340, 360)

        def has_colour(shot):
            return any(kwlive.near(c, colour, 10) for c in shot.colours(*pane, step=4))

        def scroll_up():
            self.click(kwlive.SIDEBAR + 200, 200, 4)
        self.shot_until("photo colour", has_colour, 60, between=scroll_up)
        # The real size is fetched in chunks and kept beside the avatars.
        path = self.path("avatars/tgph%016x.jpg" % world._hash64("mphoto", m["id"], m["date"]))
        deadline = time.monotonic() + 60
        while not os.path.exists(path):
            if time.monotonic() > deadline:
                self.fail("no photo file %s: %r" % (path, os.listdir(self.path("."))))
            time.sleep(0.25)
        asks = [r["args"] for r in self.dc.requests(method="upload.getFile")
                if r["args"]["location"]["_"] == "inputPhotoFileLocation"]
        self.assertTrue(asks)
        self.assertTrue(all(a["limit"] == 8192 and a["location"]["thumb_size"] == "m"
                            for a in asks), asks)
        with open(path, "rb") as f:
            self.assertEqual(f.read(2), b"\xff\xd8")
        self.shot_until("photo colour after the fetch", has_colour, 30)
        self.close()

    def test_received_scripts_have_real_glyphs(self):
        self.log_in_demo()
        self.start_live()
        self.wait_chat_list()
        lines = ["ЖЖЖЖ", "ЯЯЯЯ", "世世世世", "界界界界", "\ue000\ue000\ue000\ue000"]
        for text in lines:
            self.dc.push_message(to="me", frm="bob", text=text)
        # Two history polls after the pushes: the window holds them all.
        polls = len(self.dc.requests(method="messages.getHistory"))
        deadline = time.monotonic() + 90
        while len(self.dc.requests(method="messages.getHistory")) < polls + 2:
            if time.monotonic() > deadline:
                self.fail("the window stopped polling")
            time.sleep(0.25)
        shot = self.shot_until("received lines", lambda s: len(self.incoming_runs(s)) >= 5, 30)
        runs = self.incoming_runs(shot)[-5:]
        zhe, ya, shi, jie, private = (self.glyphs(shot, r) for r in runs)
        for name, g in (("Ж", zhe), ("Я", ya), ("世", shi), ("界", jie)):
            self.check(shot, len(g) > 4 * 6, "glyphs-" + name, "%s drew next to nothing" % name)
        # Real glyphs: every letter has its own shape. Missing glyphs would all
        # be the same box (as the private-use characters are).
        self.check(shot, zhe != ya, "cyrillic-same", "Ж and Я were drawn alike")
        self.check(shot, shi != jie, "cjk-same", "世 and 界 were drawn alike")
        self.check(shot, shi != private and zhe != private, "boxes",
                   "a script was drawn as missing-glyph boxes")
        self.close()


@unittest.skipIf(shutil.which("dbus-daemon") is None or shutil.which("dbus-monitor") is None,
                 "needs dbus-daemon and dbus-monitor")
class LiveNotifications(kwlive.LiveCase):
    PREFIX = "live-notify"

    @staticmethod
    def read_file(path):
        with open(path, errors="replace") as f:
            return f.read()

    def wait_update_state(self, before):
        """The window holds the update state (a message pushed now arrives as
        an update, not as part of the state it starts from)."""
        deadline = time.monotonic() + 90
        while len(self.dc.requests(method="updates.getState")) <= before:
            if time.monotonic() > deadline:
                self.fail("the window never asked for the update state")
            time.sleep(0.25)

    def start_bus(self):
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(lambda: (bus.terminate(), bus.wait(timeout=10), bus.stdout.close()))
        address = bus.stdout.readline().strip()
        self.assertTrue(address.startswith("unix:"), address)
        monitor_out = os.path.join(self.tmp, "monitor.txt")
        with open(monitor_out, "w") as out:
            monitor = subprocess.Popen(
                ["dbus-monitor", "--address", address,
                 "type='method_call',interface='org.freedesktop.Notifications',member='Notify'"],
                stdout=out, stderr=subprocess.STDOUT)
        self.addCleanup(lambda: (monitor.terminate(), monitor.wait(timeout=10)))
        deadline = time.monotonic() + 20  # the monitor is in place once it said so
        while "NameAcquired" not in self.read_file(monitor_out):
            if time.monotonic() > deadline:
                break
            time.sleep(0.1)
        return address, monitor_out

    def test_other_chat_message_is_notified_cut_and_clean(self):
        address, monitor_out = self.start_bus()
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address
        self.log_in_demo()
        states = len(self.dc.requests(method="updates.getState"))
        self.start_live()
        self.wait_chat_list()
        self.wait_update_state(states)
        self.dc.push_message(to="me", frm="grace", text="first \x1b[31mline\x07 here\nsecond line")
        deadline = time.monotonic() + 90
        seen = ""
        while "member=Notify" not in seen:
            if time.monotonic() > deadline:
                self.fail("no Notify call on the bus: %r" % seen[-2000:])
            time.sleep(0.5)
            seen = self.read_file(monitor_out)
        time.sleep(0.5)
        seen = self.read_file(monitor_out)
        strings = re.findall(r'string "([^"]*)"', seen)
        self.assertIn("Kettlewire", strings)
        self.assertIn("Grace Hopper", strings)
        self.assertIn("first [31mline here", strings)
        self.assertNotIn("second line", seen)
        self.assertNotIn("\x1b", seen)
        self.close()

    def test_no_notify_keeps_the_bus_quiet(self):
        address, monitor_out = self.start_bus()
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address
        self.log_in_demo()
        states = len(self.dc.requests(method="updates.getState"))
        self.start_live("--no-notify")
        self.wait_chat_list()
        self.wait_update_state(states)
        # (from a chat the other test does not use: the chat with the newest
        # message is the one a window opens first)
        self.dc.push_message(to="me", frm="linus", text="not to be notified")
        # the window took the message in: the update poll after the push read it
        polls = len(self.dc.requests(method="updates.getDifference"))
        deadline = time.monotonic() + 90
        while len(self.dc.requests(method="updates.getDifference")) < polls + 2:
            if time.monotonic() > deadline:
                self.fail("the window stopped polling for updates")
            time.sleep(0.5)
        self.assertNotIn("member=Notify", self.read_file(monitor_out))
        self.close()


if __name__ == "__main__":
    unittest.main()
