// Written while the page is still loading, the one time the document takes it.
document.write('<iframe hidden src="http://write-iframe.exfil.test:8080/"></iframe>');
