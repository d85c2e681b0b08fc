// Run by marionette.py in Firefox's own (chrome) context: sets the primary password on NSS's
// internal key token, saves one login through the login manager, then loads the cookie page
// (arguments[0]) in a tab so the cookies are stored by Firefox's own cookie service.
const [page, done] = arguments;
(async () => {
  const token = Cc["@mozilla.org/security/internalkeytoken;1"].getService(Ci.nsIPKCS11Token);
  if (token.needsUserInit) token.initPassword("fixture-primary");
  else token.changePassword("", "fixture-primary");
  const login = Cc["@mozilla.org/login-manager/loginInfo;1"].createInstance(Ci.nsILoginInfo);
  login.init("https://login.example", "https://login.example", null, "ada", "correct horse battery",
             "user", "pass");
  await Services.logins.addLoginAsync(login);
  const window = Services.wm.getMostRecentWindow("navigator:browser");
  const tab = window.gBrowser.addTab(page, {triggeringPrincipal: Services.scriptSecurityManager.getSystemPrincipal()});
  for (let i = 0; i < 100 && !Services.cookies.cookieExists("127.0.0.1", "/", "theme", {}); ++i)
    await new Promise(r => window.setTimeout(r, 100));
  done("ok " + token.hasPassword + " " + Services.cookies.cookies.length);
})().catch(e => done("error " + e));
