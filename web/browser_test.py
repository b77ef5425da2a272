#!/usr/bin/python3
"""QarvelWeb's page in a real headless Chromium, driven through WebDriver.

Usage: browser_test.py BASE-URL USER PASSWORD SLOW-URL OUT-FOLDER

Logs in, adds SLOW-URL with a description that holds markup, watches the job
run, holds and releases it, waits for it to reach "completed" without a
reload, finds it in the history, and looks at the page 360 pixels wide.
Screenshots go to OUT-FOLDER. Exit status 0 passed, 1 failed, 77 skipped
(the reason on standard output).
"""
import os
import shutil
import sys
import tempfile

SKIP = 77
CHROMIUM = "/usr/bin/chromium"
DRIVER = "/usr/bin/chromedriver"


def skip(reason):
    print("skipped: " + reason)
    sys.exit(SKIP)


try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support import expected_conditions as ec
    from selenium.webdriver.support.ui import WebDriverWait
except ImportError:
    skip("python3-selenium is not installed")
for program in (CHROMIUM, DRIVER):
    if not os.access(program, os.X_OK):
        skip(program + " is missing (chromium, chromium-driver)")

MARKUP_URL_TAIL = "?<script>window.hacked=1</script>"
MARKUP_DESC = "<img src=x onerror=window.hacked=2> & <b>bold</b>"


def main(base, user, password, slow_url, out):
    os.makedirs(out, exist_ok=True)
    profile = tempfile.mkdtemp(prefix="qarvelweb-chromium-")
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                     "--window-size=1100,620", "--user-data-dir=" + profile, "--no-first-run"):
        options.add_argument(argument)
    driver = webdriver.Chrome(service=Service(DRIVER), options=options)
    try:
        run(driver, base, user, password, slow_url, out)
    finally:
        driver.quit()
        shutil.rmtree(profile, ignore_errors=True)


def waiter(driver, out):
    """wait(condition, what): waits up to a minute; on a time-out, tells what
    the page showed and saves it as failure.png."""
    patient = WebDriverWait(driver, 60)

    def wait(condition, what):
        try:
            return patient.until(condition)
        except Exception:
            driver.save_screenshot(os.path.join(out, "failure.png"))
            shown = driver.execute_script(
                "return ['message', 'daemon-status', 'jobs', 'records'].map(function (id) {"
                " const e = document.getElementById(id); return id + ': ' + (e ? e.innerText : '-'); }).join('\\n');")
            raise AssertionError("waited in vain for " + what + "; the page showed:\n" + shown)
    return wait


def click(driver, css):
    """Clicks the element, found again when the page replaced it meanwhile."""
    from selenium.common.exceptions import StaleElementReferenceException
    for attempt in range(5):
        try:
            driver.find_element(By.CSS_SELECTOR, css).click()
            return
        except StaleElementReferenceException:
            if attempt == 4:
                raise


def run(driver, base, user, password, slow_url, out):
    wait = waiter(driver, out)
    driver.get(base + "/")
    login = wait(ec.visibility_of_element_located((By.ID, "login-form")), "the login form")
    # The login works from the keyboard alone.
    login.find_element(By.NAME, "user").send_keys(user + Keys.TAB + password + Keys.ENTER)
    wait(ec.visibility_of_element_located((By.ID, "add-form")), "the queue after the login")
    driver.execute_script("window.notReloaded = true;")

    form = driver.find_element(By.ID, "add-form")
    url = slow_url + MARKUP_URL_TAIL
    form.find_element(By.NAME, "url").send_keys(url)
    form.find_element(By.TAG_NAME, "summary").click()
    form.find_element(By.NAME, "desc").send_keys(MARKUP_DESC)
    form.find_element(By.CSS_SELECTOR, "button[type=submit]").click()

    row = (By.CSS_SELECTOR, "#jobs tbody tr[data-status=active]")
    wait(ec.presence_of_element_located(row), "the job running")
    cells = driver.find_element(*row).text
    # The daemon keeps a URL in its canonical form, the markup percent-encoded.
    assert "%3Cscript%3Ewindow.hacked=1%3C/script%3E" in cells, cells
    assert MARKUP_DESC in cells, cells
    assert not driver.find_elements(By.CSS_SELECTOR, "#jobs tbody img, #jobs tbody script, #jobs tbody b")
    driver.save_screenshot(os.path.join(out, "queue.png"))

    click(driver, "#jobs tbody tr[data-status=active] button[data-action=hold]")
    wait(ec.presence_of_element_located((By.CSS_SELECTOR, "#jobs tbody tr[data-status=holded]")), "the job held")
    click(driver, "#jobs tbody tr[data-status=holded] button[data-action=release]")
    wait(ec.presence_of_element_located((By.CSS_SELECTOR, "#jobs tbody tr[data-status=completed]")),
         "the job completed")
    assert driver.execute_script("return window.notReloaded === true && window.hacked === undefined;")

    driver.find_element(By.ID, "show-history").click()
    wait(ec.presence_of_element_located((By.CSS_SELECTOR, "#records tbody tr")), "the history's records")
    history = driver.find_element(By.ID, "records").text
    assert "completed" in history and user in history, history
    driver.save_screenshot(os.path.join(out, "history.png"))

    # 360 pixels wide: nothing runs off the side, the buttons are there.
    driver.set_window_size(360, 760)
    driver.find_element(By.ID, "show-queue").click()
    wait(ec.visibility_of_element_located((By.ID, "add-form")), "the queue at 360 pixels")
    width = driver.execute_script("return document.documentElement.scrollWidth;")
    inner = driver.execute_script("return window.innerWidth;")
    wide = driver.execute_script(
        "return Array.from(document.querySelectorAll('body *')).filter(function (e) {"
        " return e.getBoundingClientRect().right > window.innerWidth + 1; }).map(function (e) {"
        " return e.tagName + '#' + e.id + '.' + e.className; }).slice(0, 8);")
    driver.save_screenshot(os.path.join(out, "queue-360.png"))
    assert width <= inner, "the page is %d pixels wide in a window of %d: %s" % (width, inner, wide)
    driver.find_element(By.ID, "show-history").click()
    driver.save_screenshot(os.path.join(out, "history-360.png"))
    assert driver.execute_script("return window.hacked === undefined;")


if __name__ == "__main__":
    if len(sys.argv) != 6:
        print(__doc__)
        sys.exit(2)
    main(*sys.argv[1:])
