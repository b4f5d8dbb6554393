#!/usr/bin/python3
"""The operator studio in a real browser.

Starts a qiro-server (with its recognition service when the build has one) on a loopback port with
scratch folders, drives Debian's Chromium through its WebDriver with selenium the way an operator
would (sign in, set the minimum version, upload content, add a target and fix its record, publish
an announcement), photographs every studio page at a desktop and a phone width and checks those
pages for elements off screen or on top of each other, and finally runs the headless app against
the same server: it lists the announcement (and, with recognition, recognises the new target from a
synthetic camera clip and shows its content).

    browser_test.py --server qiro-server --app qiro --source SRC --out DIR

Exit code 0 when every check passed; the failures are printed otherwise.
"""

import argparse
import json
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import traceback
import zlib

from selenium import webdriver
from selenium.common.exceptions import TimeoutException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support import expected_conditions as ec
from selenium.webdriver.support.ui import Select, WebDriverWait

PASSWORD = 'a long studio password'
WIDTHS = [('desktop', 1280, 900, False), ('phone', 390, 844, True)]
failures = []


def fail(text):
    failures.append(text)
    print('FAIL: ' + text, flush=True)


def png(width, height, pixel):
    """A grey-level PNG file; pixel(x, y) gives 0..255."""
    rows = b''.join(b'\x00' + bytes(pixel(x, y) for x in range(width)) for y in range(height))

    def chunk(kind, data):
        return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data) & 0xffffffff)

    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 0, 0, 0, 0)) +
            chunk(b'IDAT', zlib.compress(rows, 9)) + chunk(b'IEND', b''))


def print_picture(width, height, seed):
    """A print with plenty of texture: overlapping rectangles and discs of many grey levels."""
    rng = random.Random(seed)
    shapes = []
    for _ in range(140):
        x, y = rng.randrange(width), rng.randrange(height)
        w, h = rng.randrange(8, width // 4), rng.randrange(8, height // 4)
        shapes.append((rng.random() < 0.5, x, y, w, h, rng.randrange(256)))

    def pixel(px, py):
        level = 235
        for disc, x, y, w, h, g in shapes:
            if disc:
                if (px - x) ** 2 * h * h + (py - y) ** 2 * w * w <= (w * h) ** 2 // 4:
                    level = g
            elif x <= px < x + w and y <= py < y + h:
                level = g
        return level

    return png(width, height, pixel)


class Server:
    """qiro-server serve on a free loopback port, stopped by stop()."""

    def __init__(self, exe, folder, secret, targets):
        self.db = os.path.join(folder, 'qiro.db')
        self.content = os.path.join(folder, 'content')
        os.makedirs(self.content)
        subprocess.run([exe, 'user', 'add', '--db', self.db, 'alice'], input=PASSWORD + '\n', text=True, check=True,
                       capture_output=True)
        args = [exe, 'serve', '--db', self.db, '--content', self.content, '--host', '127.0.0.1', '--port', '0']
        if targets:
            args += ['--targets', targets]
        self.log = open(os.path.join(folder, 'server.log'), 'w')
        self.process = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=self.log, text=True,
                                        env=dict(os.environ, QIRO_SECRET=secret))
        line = self.process.stdout.readline()
        match = re.search(r'listening on (http://\S+)', line)
        if not match:
            self.stop()
            raise RuntimeError('qiro-server did not start: ' + line)
        self.url = match.group(1)
        self.studio = self.url + '/studio'

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
        self.log.close()


def browser(folder):
    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which('chromium') or '/usr/bin/chromium'
    for arg in ['--headless=new', '--disable-gpu', '--no-first-run', '--disable-background-networking',
                '--disable-component-update', '--disable-sync', '--disable-extensions', '--window-size=1280,900',
                '--user-data-dir=' + os.path.join(folder, 'chromium')]:
        options.add_argument(arg)
    if os.geteuid() == 0:
        options.add_argument('--no-sandbox')  # Chromium refuses to run as root with its sandbox
    service = Service(shutil.which('chromedriver') or '/usr/bin/chromedriver')
    driver = webdriver.Chrome(service=service, options=options)
    # A page or script that never finishes fails its step instead of holding the run.
    driver.set_page_load_timeout(30)
    driver.set_script_timeout(30)
    return driver


# Elements whose boxes must lie on the screen and not on top of each other. Inside a scrolling
# table, on the picture with its drawn points and inside the app's row preview, overlap and
# overflow are meant.
LAYOUT_CHECK = r'''
const vw = document.documentElement.clientWidth;
const issues = [];
const name = (e) => e.tagName.toLowerCase() + (e.id ? '#' + e.id : '') +
    (e.className && typeof e.className === 'string' ? '.' + e.className.trim().split(/\s+/).join('.') : '') +
    ' "' + (e.textContent || e.value || '').trim().slice(0, 30) + '"';
if (document.documentElement.scrollWidth > vw + 1) {
  issues.push('the page is wider than the screen: ' + document.documentElement.scrollWidth + ' > ' + vw);
}
const shown = [...document.querySelectorAll(
    'h1,h2,h3,p,label,input,select,textarea,button,a,img,canvas,svg,th,td,dt,dd,legend,summary,pre,.stars,.tag,.card')]
  .filter((e) => {
    if (e.closest('.skip, .toast, .row-preview, .picture, [hidden]') || e.type === 'file') return false;
    // Inside a closed <details> boxes are laid out but not drawn.
    if (e.checkVisibility && !e.checkVisibility({visibilityProperty: true})) return false;
    const s = getComputedStyle(e);
    const r = e.getBoundingClientRect();
    return r.width > 0 && r.height > 0 && s.visibility !== 'hidden' && s.display !== 'none';
  });
for (const e of shown) {
  if (e.closest('.table-wrap')) continue;
  const r = e.getBoundingClientRect();
  if (r.left < -1 || r.right > vw + 1) issues.push('off screen: ' + name(e) + ' spans ' + Math.round(r.left) + '..' + Math.round(r.right));
}
for (let i = 0; i < shown.length; i++) {
  const a = shown[i], ra = a.getBoundingClientRect();
  for (let j = i + 1; j < shown.length; j++) {
    const b = shown[j];
    if (a.contains(b) || b.contains(a)) continue;
    if (a.closest('label') && a.closest('label') === b.closest('label')) continue;
    const rb = b.getBoundingClientRect();
    const w = Math.min(ra.right, rb.right) - Math.max(ra.left, rb.left);
    const h = Math.min(ra.bottom, rb.bottom) - Math.max(ra.top, rb.top);
    if (w > 2 && h > 2) issues.push('overlap: ' + name(a) + ' and ' + name(b));
  }
}
return issues;
'''


class Studio:
    def __init__(self, driver, server, out):
        self.d = driver
        self.server = server
        self.out = out
        self.wait = WebDriverWait(driver, 20)

    def open(self, path):
        self.d.get(self.server.studio + path)
        self.ready(path)

    def ready(self, path=None):
        """Waits until the page script has drawn the page (it marks main with the path)."""
        def drawn(d):
            mark = d.execute_script("return document.getElementById('main').dataset.ready || ''")
            return mark and (path is None or mark.endswith(path.rstrip('/')) or mark.endswith(path))
        self.wait.until(drawn)

    def find(self, css):
        return self.wait.until(ec.visibility_of_element_located((By.CSS_SELECTOR, css)))

    def text_appears(self, css, text):
        try:
            self.wait.until(ec.text_to_be_present_in_element((By.CSS_SELECTOR, css), text))
            return True
        except TimeoutException:
            fail('"%s" did not appear in %s (page %s)' % (text, css, self.d.current_url))
            return False

    def shoot(self, label):
        """Screenshots at both widths, each checked for elements off screen or overlapping."""
        for width_name, width, height, mobile in WIDTHS:
            self.d.execute_cdp_cmd('Emulation.setDeviceMetricsOverride',
                                   {'width': width, 'height': height, 'deviceScaleFactor': 1, 'mobile': mobile})
            time.sleep(0.3)
            self.d.save_screenshot(os.path.join(self.out, '%s-%s.png' % (label, width_name)))
            for issue in self.d.execute_script(LAYOUT_CHECK):
                fail('%s at %s width: %s' % (label, width_name, issue))
        self.d.execute_cdp_cmd('Emulation.clearDeviceMetricsOverride', {})


def api_ready(url, timeout=10):
    import urllib.request
    end = time.time() + timeout
    while time.time() < end:
        try:
            urllib.request.urlopen(url, timeout=2)
            return True
        except Exception as e:  # a 303/401 answer is an answer
            if hasattr(e, 'code'):
                return True
            time.sleep(0.1)
    return False


def signed_query(server_exe, server, targets, picture_path):
    """One recognition query as a camera client sends it; the target ids the reply names."""
    import hashlib
    import hmac
    import urllib.request
    from email.utils import formatdate
    key = subprocess.run([server_exe, 'client-key', 'add', '--targets', targets, 'browser test'],
                         capture_output=True, text=True, check=True, timeout=30).stdout.split()
    with open(picture_path, 'rb') as f:
        body = f.read()
    path = '/vopa/qiro/api/reco/query'
    date = formatdate(usegmt=True)
    message = '\n'.join(['POST', path, date, hashlib.sha256(body).hexdigest()])
    signature = hmac.new(key[1].encode(), message.encode(), hashlib.sha256).hexdigest()
    request = urllib.request.Request(server.url + '/api/reco/query', data=body, method='POST', headers={
        'Content-Type': 'image/png', 'X-Qiro-Key': key[0], 'X-Qiro-Date': date, 'X-Qiro-Signature': signature})
    with urllib.request.urlopen(request, timeout=30) as reply:
        return [r['id'] for r in json.load(reply)['results']], '%s:%s' % (key[0], key[1])


def run_app(app, source, server, folder, seconds, extra, name, env=None):
    """The headless app against the server; returns its trace lines."""
    trace = os.path.join(folder, name + '.trace')
    # Both runs are judged by their trace alone: no graphics device, so no frame is drawn.
    args = [app, '--headless', '--no-pictures', '--data-dir', os.path.join(folder, name + '-data'), '--api-endpoint', server.url,
            '--assets', os.path.join(source, 'assets'), '--scenes', os.path.join(source, 'scenes'),
            '--seconds', str(seconds), '--trace', trace] + extra
    result = subprocess.run(args, capture_output=True, text=True, timeout=300,
                            env=dict(os.environ, **(env or {})))
    if result.returncode != 0:
        fail('the app ended with %d: %s' % (result.returncode, result.stderr[-2000:]))
    with open(trace) as f:
        return f.read().splitlines()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--server', required=True)
    parser.add_argument('--app', required=True)
    parser.add_argument('--source', required=True)
    parser.add_argument('--out', required=True)
    a = parser.parse_args()

    folder = tempfile.mkdtemp(prefix='qiro-studio-browser-')
    shutil.rmtree(a.out, ignore_errors=True)
    os.makedirs(a.out)
    with open(os.path.join(a.source, 'assets', 'settings.json')) as f:
        secret = json.load(f)['secretMessage']  # the app's secret, so the app may ask this server
    help_text = subprocess.run([a.server, 'help'], capture_output=True, text=True).stdout
    recognition = '--targets' in help_text
    app_help = subprocess.run([a.app, '--help'], capture_output=True, text=True)
    app_recognises = all(o in app_help.stdout + app_help.stderr for o in ('--recognition', '--camera'))
    targets = os.path.join(folder, 'targets') if recognition else None

    thumb = os.path.join(folder, 'thumb.png')
    with open(thumb, 'wb') as f:
        f.write(png(96, 96, lambda x, y: 40 + (x * 2 + y) % 200))
    poster = os.path.join(folder, 'spring-poster.png')
    with open(poster, 'wb') as f:
        f.write(print_picture(480, 360, 7))
    broken = os.path.join(folder, 'broken.glb')
    with open(broken, 'wb') as f:
        f.write(b'glTF\x02\x00\x00\x00' + b'\x00' * 40)

    server = Server(a.server, folder, secret, targets)
    driver = None
    try:
        if not api_ready(server.studio + '/signin'):
            raise RuntimeError('qiro-server does not answer at ' + server.studio)
        driver = browser(folder)
        s = Studio(driver, server, a.out)

        # The layout check itself: an element pushed off screen and one laid over another are seen.
        driver.get(server.studio + '/signin')
        s.find('#signin')
        driver.execute_script(
            "const p = document.createElement('p'); p.id = 'wide'; p.textContent = 'wide';"
            "p.style.cssText = 'position:absolute; left:-50px; top:0; width:40px';"
            "document.body.append(p);"
            "const q = document.createElement('p'); q.id = 'over'; q.textContent = 'over';"
            "const r = document.getElementById('name').getBoundingClientRect();"
            "q.style.cssText = 'position:fixed; margin:0; left:' + r.left + 'px; top:' + r.top + 'px; width:100px; height:30px';"
            "document.getElementById('signin').append(q);")
        seen = driver.execute_script(LAYOUT_CHECK)
        if not any('off screen: p#wide' in i for i in seen) or not any('p#over' in i and 'overlap' in i for i in seen):
            fail('the layout check misses planted faults: %r' % seen)
        driver.execute_script("document.getElementById('wide').remove(); document.getElementById('over').remove();")

        # Sign in: a page asked for before signing in comes back after it.
        driver.get(server.studio + '/announcements')
        s.find('#signin')
        s.shoot('signin')
        s.find('#name').send_keys('alice')
        s.find('#password').send_keys('not the password' + Keys.ENTER)
        s.text_appears('#signin-error', 'wrong name or password')
        s.find('#password').clear()
        s.find('#password').send_keys(PASSWORD + Keys.ENTER)
        s.ready('/announcements')
        if not driver.current_url.endswith('/studio/announcements'):
            fail('after sign-in the studio went to %s, not the page asked for' % driver.current_url)
        cookie = driver.get_cookie('qiro_studio') or {}
        if not (cookie.get('httpOnly') and cookie.get('secure') and cookie.get('sameSite') == 'Strict'):
            fail('the session cookie is %r' % cookie)
        if driver.execute_script('return document.cookie').find('qiro_studio') >= 0:
            fail('page scripts can read the session cookie')

        # Minimum version.
        s.open('/versions')
        s.find('#v-version').send_keys('1.a' + Keys.ENTER)
        s.text_appears('#v-version-problem', 'Numbers separated by dots')
        s.find('#v-version').clear()
        s.find('#v-version').send_keys('1.0.0' + Keys.ENTER)
        s.text_appears('#versions', '1.0.0')
        s.shoot('versions')

        # Content: a picture goes in, a broken bundle is refused with the loader's reason.
        s.open('/content')
        s.find('label.drop')
        driver.find_element(By.ID, 'c-file').send_keys(thumb)
        s.text_appears('#upload-status', 'Uploaded thumb.png')
        s.text_appears('#content', 'thumb.png')
        driver.find_element(By.ID, 'c-file').send_keys(broken)
        s.text_appears('#upload-status', 'broken.glb: ')
        refusal = s.find('#upload-status .error').text
        if 'broken.glb' not in refusal or len(refusal) < len('broken.glb: ') + 8:
            fail('the refused bundle shows no reason: %r' % refusal)
        s.shoot('content')

        # An announcement: the form says what is missing, then it is added as a draft and published.
        s.open('/announcements/new')
        s.find('#save-announcement').click()
        s.text_appears('#a-title-problem', 'needs a title')
        s.find('#a-title').send_keys('Spring campaign')
        s.find('#a-content').send_keys('Scan the spring poster and see it come alive.')
        driver.find_element(By.ID, 'a-thumbnail-file').send_keys(thumb)
        WebDriverWait(driver, 20).until(lambda d: d.find_element(By.ID, 'a-thumbnail').get_attribute('value'))
        s.text_appears('#row-preview', 'Spring campaign')
        if not driver.find_elements(By.CSS_SELECTOR, '#row-preview img.app-thumb'):
            fail('the row preview shows no thumbnail')
        s.shoot('announcement-new')
        s.find('#save-announcement').click()
        WebDriverWait(driver, 20).until(lambda d: re.search(r'/announcements/\d+$', d.current_url))
        s.ready()
        s.shoot('announcement-edit')
        s.open('/announcements')
        s.text_appears('#announcements', 'draft')
        s.find('#announcements button[data-action="publish"]').click()
        s.text_appears('#announcements', 'published')
        s.shoot('announcements')

        # A target: its rating, a record with a mistake that the form points out, then saved.
        target_id = None
        reco_key = None
        if recognition:
            # The studio must reach the recognition service the server was started with.
            status = driver.execute_script(
                "return fetch('%s/api/targets', {credentials: 'same-origin'}).then((r) => r.status)" % server.studio)
            if status != 200:
                fail('the studio answers %r for its targets although the server runs with --targets' % status)
                recognition = False
        if recognition:
            s.open('/targets/new')
            driver.find_element(By.ID, 't-image').send_keys(poster)
            rating = s.find('#rating-value').text
            if not re.match(r'[0-5] / 5', rating):
                fail('no rating shown: %r' % rating)
            Select(s.find('#r-url + select')).select_by_index(1)
            s.find('#r-web').send_keys('shop.example/spring')
            s.text_appears('#r-web-problem', 'web address')
            if s.find('#save-target').is_enabled():
                fail('a record with an error can be saved')
            s.shoot('target-new')
            s.find('#r-web').clear()
            s.find('#r-web').send_keys('https://shop.example/spring')
            WebDriverWait(driver, 20).until(lambda d: not d.find_element(By.ID, 'r-web-problem').is_displayed())
            WebDriverWait(driver, 20).until(lambda d: d.find_element(By.ID, 'save-target').is_enabled())
            record = json.loads(s.find('#r-json').text)
            if record.get('weblink') != 'https://shop.example/spring' or not re.search(r'/content/studio/images/thumb(-\d+)?\.png$', record.get('bundleAndroid', '')):
                fail('the record shown is %r' % record)
            s.find('#save-target').click()
            WebDriverWait(driver, 30).until(lambda d: re.search(r'/targets/[^/]+$', d.current_url) and not d.current_url.endswith('/new'))
            target_id = driver.current_url.rsplit('/', 1)[1]
            s.ready()
            s.find('#rating-value')
            s.shoot('target')
            s.open('/targets')
            s.text_appears('#targets', 'spring-poster')
            s.shoot('targets')
            # A camera search of the print through the recognition service, signed with a client
            # key, is counted: the scans page shows it for the campaign and for the target.
            found, reco_key = signed_query(a.server, server, targets, poster)
            if target_id not in found:
                fail('the recognition service did not name the new target %s: %r' % (target_id, found))
            s.open('/scans')
            s.text_appears('#scans-summary', '1 camera searches, 1 recognitions')
            s.text_appears('#campaign', time.strftime('%Y-%m-%d', time.gmtime()))
            s.text_appears('#scans', 'spring-poster')
            s.shoot('scans')
            # A date field's typing order follows the browser's locale; the value is what counts.
            driver.execute_script("arguments[0].value = '2020-01-01'", s.find('#s-from'))
            s.find('#scan-range button').click()
            s.text_appears('#main .error', 'at most 366 days')
        else:
            print('note: this qiro-server has no recognition service; the target pages are not exercised', flush=True)
            s.open('/targets')
            s.shoot('targets')

        s.open('/')
        s.shoot('home')
        s.open('/activity')
        s.text_appears('#activity', 'published announcement')
        s.shoot('activity')

        # The headless app against the same server lists the announcement.
        lines = run_app(a.app, a.source, server, folder, 6, ['--scene', 'WhatsNew'], 'announcements')
        if not any('Spring campaign' in line and line.split(' ')[1] == 'text' for line in lines):
            fail('the app did not list the announcement; its text lines: %r' % [l for l in lines if ' text ' in l][:20])

        if recognition and target_id and not app_recognises:
            print('note: this app has no --recognition or --camera option; the scan of the new target is not run',
                  flush=True)
        if recognition and target_id and app_recognises:
            scan_lines = run_app(a.app, a.source, server, folder, 20,
                                 ['--scene', 'ScanIt', '--camera', 'synthetic:' + poster,
                                  '--recognition', server.url], 'scan', {'QIRO_RECO_KEY': reco_key})
            if not any('search-result' in l and target_id in l for l in scan_lines):
                fail('the app did not recognise the new target from the synthetic clip')
            if not any(' spawn ' in l for l in scan_lines):
                fail('the app showed no content for the new target')
    except Exception:
        fail('the run stopped: ' + traceback.format_exc())
        if driver:
            try:
                driver.save_screenshot(os.path.join(a.out, 'stopped.png'))
                print('--- page at the stop: %s ---\n%s' % (driver.current_url,
                      driver.execute_script('return document.body.innerText')[:3000]))
            except Exception:
                pass
    finally:
        if driver:
            driver.quit()
        server.stop()
        if failures:
            with open(os.path.join(folder, 'server.log')) as f:
                print('--- server log (last lines) ---\n' + ''.join(f.readlines()[-40:]))
        shutil.rmtree(folder, ignore_errors=True)

    if failures:
        print('%d check(s) failed; screenshots in %s' % (len(failures), a.out))
        return 1
    print('all studio browser checks passed; screenshots in %s' % a.out)
    return 0


if __name__ == '__main__':
    sys.exit(main())
