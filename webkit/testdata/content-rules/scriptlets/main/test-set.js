document.documentElement.dataset.scriptletOrigins = String(self.veltoTestGate.origins.length);
