// Pages the autofill tests load from their loopback servers: a login form (posting to
// "/welcome") and an address form whose page, asked with the message "values", answers its
// parent with "values:" and its inputs' values joined by "|" (so a test reads a frame of another
// origin).
#pragma once

namespace webkit_autofill::testing {

inline constexpr const char* kLoginPage = R"(<!doctype html><title>Login</title><body style='margin:0'>
<form id=f action='/welcome' method=get>
<input id=user name=user style='display:block;width:300px;height:30px'>
<input id=pass name=pass type=password style='display:block;width:300px;height:30px'>
<button id=go style='display:block;width:300px;height:30px'>Sign in</button></form>)";

inline constexpr const char* kAddressPage = R"(<!doctype html><title>Address</title><body style='margin:0'>
<form id=f onsubmit='return false'>
<input id=name autocomplete=name style='display:block;width:300px;height:24px'>
<input id=street autocomplete=address-line1 style='display:block;width:300px;height:24px'>
<input id=line2 autocomplete=address-line2 style='display:block;width:300px;height:24px'>
<input id=city autocomplete=address-level2 style='display:block;width:300px;height:24px'>
<select id=state autocomplete=address-level1><option value=''>-</option><option value=NY>New York</option>
<option value=CA>California</option></select>
<input id=zip autocomplete=postal-code style='display:block;width:300px;height:24px'>
<input id=tel autocomplete=tel-national style='display:block;width:300px;height:24px'>
</form>
<script>addEventListener('message', e => { if (e.data === 'values') parent.postMessage(
  'values:' + [...document.querySelectorAll('input')].map(i => i.value).join('|'), '*'); });</script>)";

}  // namespace webkit_autofill::testing
